/*
 * Provides a single-selection tree view over a ResultTreeModel, whose check boxes respond only to
 * a left mouse press on the indicator. The delegate consumes mouse events on the indicator and, on
 * the press, asks the tree to select the row, toggle the model's check and emit checkToggled.
 * Changes of the current row come out as itemSelected, carrying the model's item id. selectId goes
 * the other way, expanding ancestors and scrolling to the row. Key presses never reach the base
 * delegate, so the keyboard cannot toggle a check.
 */
#include "CResultTree.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStyledItemDelegate>

namespace vantorell::gui {

class ResultCheckDelegate : public QStyledItemDelegate {
public:
    explicit ResultCheckDelegate(CResultTree* tree) : QStyledItemDelegate(tree), tree_(tree) {}

    // Asks the same style that paints the row where its check indicator lies, so the hit test
    // matches what is drawn.
    QRect checkRect(const QStyleOptionViewItem& option, const QModelIndex& index) const {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        return style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, widget);
    }

    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        const bool mouse = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease ||
                           event->type() == QEvent::MouseButtonDblClick;
        if (mouse) {
            auto* press = static_cast<QMouseEvent*>(event);
            // Press, release and double-click on the indicator are all consumed, but only the
            // press toggles. A click therefore toggles once, and the base delegate never toggles
            // on its own.
            if (press->button() == Qt::LeftButton && checkRect(option, index).contains(press->position().toPoint())) {
                if (event->type() == QEvent::MouseButtonPress) tree_->onCheckBoxPressed(index);
                return true;
            }
        }
        if (event->type() == QEvent::KeyPress) return true;  // no keyboard toggle
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }

private:
    CResultTree* tree_;
};

CResultTree::CResultTree(QWidget* parent) : QTreeView(parent) {
    setItemDelegate(new ResultCheckDelegate(this));
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setIconSize(QSize(20, 20));
}

// The connection follows setModel because setting a model gives the view a new selection model.
// Each call connects to the selection model that is current then.
void CResultTree::setResultModel(ResultTreeModel* model) {
    model_ = model;
    setModel(model);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { emit itemSelected(model_->idOf(current)); });
}

// Without a model, kNoTreeItem is returned.
TreeItemId CResultTree::currentId() const { return model_ ? model_->idOf(currentIndex()) : kNoTreeItem; }

void CResultTree::selectId(TreeItemId item) {
    if (!model_) return;
    const QModelIndex index = model_->indexOf(item);
    if (!index.isValid()) return;
    // Collapsed ancestors are expanded first so the row is visible when it is scrolled to.
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) expand(up);
    setCurrentIndex(index);
    scrollTo(index);
}

QRect CResultTree::checkBoxRect(TreeItemId item) const {
    const QModelIndex index = model_ ? model_->indexOf(item) : QModelIndex();
    if (!index.isValid()) return {};
    QStyleOptionViewItem option;
    // initViewItemOption is non-const in QTreeView, hence the const_cast.
    const_cast<CResultTree*>(this)->initViewItemOption(&option);
    option.rect = visualRect(index);
    option.widget = this;
    // The cast depends on the constructor having installed a ResultCheckDelegate as the item
    // delegate.
    return static_cast<ResultCheckDelegate*>(itemDelegate())->checkRect(option, index);
}

void CResultTree::onCheckBoxPressed(const QModelIndex& index) {
    if (!model_) return;
    // The row becomes current before its check changes, so selection follows the box that was
    // clicked.
    setCurrentIndex(index);
    model_->toggleCheck(index);
    emit checkToggled(model_->idOf(index));
}

}  // namespace vantorell::gui
