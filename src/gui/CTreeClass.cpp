/*
 * A QTreeWidget whose first-column check boxes change only through ToggleCheck. The delegate
 * swallows mouse events on the indicator and every key press. A left press on the indicator goes
 * to onCheckBoxPressed, which makes the item current, records it and toggles it. A toggle sets the
 * whole subtree, then recomputes each ancestor from its children and emits checkToggled. Colours
 * are remembered per item pointer, so clearTree empties that map before the items are deleted.
 */
#include "CTreeClass.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStyledItemDelegate>

namespace vantorell::gui {

// Takes the presses on a check box away from the default toggling, which
// knows only two states, and hands them to the tree's own propagation.
class CheckBoxDelegate : public QStyledItemDelegate {
public:
    explicit CheckBoxDelegate(CTreeClass* tree) : QStyledItemDelegate(tree), tree_(tree) {}

    // Built from the same style option the delegate paints with, so the hit area matches the drawn
    // box; checkBoxRect reuses it for viewport coordinates.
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
        // Only column-0 items that have check-state data are intercepted; clicks elsewhere go to
        // the base delegate.
        if (mouse && index.column() == 0 && index.data(Qt::CheckStateRole).isValid()) {
            auto* press = static_cast<QMouseEvent*>(event);
            if (press->button() == Qt::LeftButton && checkRect(option, index).contains(press->position().toPoint())) {
                // Only the press toggles. Release and double click on the box are still accepted,
                // so the base class's two-state toggle never runs.
                if (event->type() == QEvent::MouseButtonPress) tree_->onCheckBoxPressed(index);
                return true;
            }
        }
        if (event->type() == QEvent::KeyPress) return true;  // no keyboard toggle
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }

private:
    CTreeClass* tree_;
};

CTreeClass::CTreeClass(QWidget* parent) : QTreeWidget(parent) {
    setItemDelegate(new CheckBoxDelegate(this));
    setHeaderHidden(true);
    setColumnCount(1);
}

void CTreeClass::SetItemColor(QTreeWidgetItem* item, QRgb colour) {
    if (!item) return;
    // Colour 0 is recorded too, so HasItemColor stays true after an item is set back to the
    // default colour.
    colours_.insert(item, colour);
    // Clearing the role, rather than storing a colour, lets the item follow the palette's
    // window-text colour when it changes.
    if (colour == 0)
        item->setData(0, Qt::ForegroundRole, QVariant());
    else
        item->setForeground(0, QBrush(QColor::fromRgb(colour)));
}

void CTreeClass::AddCheckBox(QTreeWidgetItem* item) {
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    SetState(item, kUnchecked);
}

int CTreeClass::State(const QTreeWidgetItem* item) {
    const QVariant value = item->data(0, Qt::CheckStateRole);
    // An item never given a check box has no check-state data.
    if (!value.isValid()) return kNoCheck;
    switch (value.value<Qt::CheckState>()) {
        case Qt::Checked: return kChecked;
        case Qt::PartiallyChecked: return kPartlyChecked;
        default: return kUnchecked;
    }
}

// Anything other than kChecked or kPartlyChecked maps to Qt::Unchecked, kNoCheck included, so this
// gives a box-less item a check state.
void CTreeClass::SetState(QTreeWidgetItem* item, int state) {
    const Qt::CheckState qt = state == kChecked        ? Qt::Checked
                              : state == kPartlyChecked ? Qt::PartiallyChecked
                                                        : Qt::Unchecked;
    item->setCheckState(0, qt);
}

void CTreeClass::SetSubtree(QTreeWidgetItem* item, int state) {
    SetState(item, state);
    // Recursion depth equals the depth of the subtree below the item.
    for (int i = 0; i < item->childCount(); ++i) SetSubtree(item->child(i), state);
}

void CTreeClass::ToggleCheck(QTreeWidgetItem* item) {
    if (!item) return;
    const int state = State(item);
    // Ticked, partly ticked and box-less items are all cleared; only an unticked item becomes
    // ticked.
    const bool untick = state == kChecked || state == kPartlyChecked || state == kNoCheck;
    SetSubtree(item, untick ? kUnchecked : kChecked);
    // Climbs to the top-level item. Each ancestor is judged from its children's current states,
    // which include the ancestor just updated below it.
    for (QTreeWidgetItem* ancestor = item->parent(); ancestor; ancestor = ancestor->parent()) {
        bool allUnchecked = true;
        bool noneUnticked = true;
        for (int i = 0; i < ancestor->childCount(); ++i) {
            const int child = State(ancestor->child(i));
            // Example: with three children, ticking one while the others are unticked makes the
            // parent partly ticked; ticking the last unticked one makes it ticked. A box-less
            // child neither blocks the tick nor counts as unticked.
            if (child != kUnchecked) allUnchecked = false;
            if (child == kUnchecked || child == kPartlyChecked) noneUnticked = false;
        }
        // When unticking, the parent stays partly ticked if any child still has a tick, even if
        // every other child is fully ticked.
        if (untick)
            SetState(ancestor, allUnchecked ? kUnchecked : kPartlyChecked);
        else
            SetState(ancestor, noneUnticked ? kChecked : kPartlyChecked);
    }
    emit checkToggled(item);
}

QString CTreeClass::ItemPath(const QTreeWidgetItem* item) {
    if (!item) return {};
    // The item's own text is always included, but the top-level ancestor is not. For "Disk" > "A/"
    // > "b", the path of "b" is "A/b", with no doubled slash.
    QString path = item->text(0);
    for (const QTreeWidgetItem* ancestor = item->parent(); ancestor && ancestor->parent();
         ancestor = ancestor->parent()) {
        QString text = ancestor->text(0);
        if (!text.endsWith('/')) text += "/";
        path = text + path;
    }
    return path;
}

QRect CTreeClass::checkBoxRect(QTreeWidgetItem* item) const {
    const QModelIndex index = indexFromItem(item, 0);
    QStyleOptionViewItem option;
    // initViewItemOption is non-const, hence the cast; it fills font and palette, and the rect is
    // then set to the item's visual rect.
    const_cast<CTreeClass*>(this)->initViewItemOption(&option);
    option.rect = visualRect(index);
    option.widget = this;
    // The cast holds only while the delegate set in the constructor is the view's item delegate.
    return static_cast<CheckBoxDelegate*>(itemDelegate())->checkRect(option, index);
}

void CTreeClass::onCheckBoxPressed(const QModelIndex& index) {
    QTreeWidgetItem* item = itemFromIndex(index);
    if (!item) return;
    setCurrentItem(item);
    lastCheckClicked_ = item;
    ToggleCheck(item);
}

void CTreeClass::clearTree() {
    // The map and the last-clicked pointer are keyed on items that clear() deletes, so they are
    // emptied together.
    colours_.clear();
    lastCheckClicked_ = nullptr;
    clear();
}

}  // namespace vantorell::gui
