/*
 * Builds the windows used while recovered files are saved: the destination chooser, the counting
 * wait, the saving progress window and the replace question. It also builds the bridge and the
 * prompt that tie a saving worker to them. A worker's file value and byte text go into
 * SaveProgressBridge, which keeps the latest of each under a mutex and delivers them in one queued
 * call on its own thread. CSavingDlg::connectBridge wires the bridge's signals to its bars and
 * labels. ReplacePrompt answers the replace question with its own dialog, shown on its thread
 * while the worker waits, and hands every other choice to the shared prompt.
 */
#include "SaveWindows.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace vantorell::gui {

namespace {

QLabel* WrappedLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* BoldLabel(const QString& text) {
    auto* label = WrappedLabel(text);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Bars count in thousandths so that totals beyond int fit.
void SetBar(QProgressBar* bar, std::uint64_t done, std::uint64_t total) {
    bar->setRange(0, 1000);
    // Example: done 3 and total 10 give 300 of 1000. A done above the total is capped at 1000, and
    // a zero total shows an empty bar instead of dividing by zero.
    bar->setValue(total == 0 ? 0 : static_cast<int>(std::min<std::uint64_t>(done, total) * 1000 / total));
}

// "3 / 10" -> (3, 10).
std::pair<std::uint64_t, std::uint64_t> ParseCount(const QString& text) {
    // Text without exactly one slash gives (0, 0), and a part that is not a number reads as 0; for
    // example "3 / 10 / 2" gives (0, 0).
    const QStringList parts = text.split('/');
    if (parts.size() != 2) return {0, 0};
    return {parts[0].trimmed().toULongLong(), parts[1].trimmed().toULongLong()};
}

}  // namespace

CSaveAs::CSaveAs(const QString& folder, QWidget* parent) : QDialog(parent) {
    setObjectName("saveAs");
    setWindowTitle("Save As");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Destination path :"));
    auto* pathRow = new QHBoxLayout;
    path_ = new QLineEdit(folder);
    path_->setObjectName("destination");
    auto* browse = new QPushButton("Browse");
    pathRow->addWidget(path_, 1);
    pathRow->addWidget(browse);
    layout->addLayout(pathRow);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    ok_ = new QPushButton("OK");
    ok_->setDefault(true);
    auto* cancel = new QPushButton("Cancel");
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(browse, &QPushButton::clicked, this, &CSaveAs::OnBrowse);
    connect(ok_, &QPushButton::clicked, this, [this] {
        // An empty or blank path keeps the dialog open; folder() hands back the trimmed text.
        if (!path_->text().trimmed().isEmpty()) accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    setMinimumWidth(520);
}

QString CSaveAs::folder() const { return path_->text().trimmed(); }
void CSaveAs::setFolder(const QString& folder) { path_->setText(folder); }

void CSaveAs::OnBrowse() {
    // The desktop's own folder chooser, through Qt's platform theme.
    const QString chosen = QFileDialog::getExistingDirectory(this, kBrowseTitle, folder());
    if (!chosen.isEmpty()) path_->setText(chosen);
}

CCountingDlg::CCountingDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("counting");
    setWindowTitle("Vantorell Android Recovery");
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(BoldLabel("Calculating Total Number of Files, Please Wait ..."));
    auto* grid = new QGridLayout;
    files_ = new QLabel("0");
    folders_ = new QLabel("0");
    grid->addWidget(new QLabel("Total Files :"), 0, 0);
    grid->addWidget(files_, 0, 1);
    grid->addWidget(new QLabel("Total Folders :"), 1, 0);
    grid->addWidget(folders_, 1, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    layout->addWidget(WrappedLabel("Gathering Clusters Linking Information. This may take a while, Please wait..."));
    auto* busy = new QProgressBar;
    // A 0 to 0 range turns the bar into a busy indicator, because no total is known while
    // counting.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    layout->addWidget(busy);
    auto* row = new QHBoxLayout;
    row->addStretch();
    stop_ = new QPushButton("Stop");
    row->addWidget(stop_);
    layout->addLayout(row);
    connect(stop_, &QPushButton::clicked, this, [this] {
        // Disabling Stop makes the request one-shot, so further clicks and reject() send nothing
        // more.
        stop_->setEnabled(false);
        emit stopRequested();
    });
    setMinimumWidth(420);
}

void CCountingDlg::reject() {
    // Escape and the window's close button come here and, instead of closing the dialog, press
    // Stop at most once; the dialog stays open until its owner closes it.
    if (stop_->isEnabled()) stop_->click();
}

void CCountingDlg::setCounts(std::uint64_t files, std::uint64_t folders) {
    files_->setText(QString::number(files));
    folders_->setText(QString::number(folders));
}

void SaveProgressBridge::progressValue(std::uint64_t done) {
    std::lock_guard lock(mutex_);
    // Only the latest value is kept, so several calls before a delivery collapse into one
    // fileValue signal.
    value_ = done;
    haveValue_ = true;
    post();
}

// Percent is not coalesced; each call emits at once.
void SaveProgressBridge::progressPercent(int percent) { emit filePercent(percent); }

void SaveProgressBridge::counterText(const std::string& text) {
    std::lock_guard lock(mutex_);
    bytes_ = text;
    haveBytes_ = true;
    post();
}

void SaveProgressBridge::post() {
    // Both callers hold the mutex here, so posted_ allows at most one queued deliver at a time.
    if (posted_) return;
    posted_ = true;
    QMetaObject::invokeMethod(this, &SaveProgressBridge::deliver, Qt::QueuedConnection);
}

void SaveProgressBridge::deliver() {
    bool value, bytes;
    std::uint64_t done;
    std::string text;
    {
        std::lock_guard lock(mutex_);
        value = haveValue_;
        bytes = haveBytes_;
        done = value_;
        text = bytes_;
        // The flags and posted_ are cleared together under the lock, so a call that comes in
        // during the emits below queues a fresh deliver instead of being lost.
        haveValue_ = haveBytes_ = posted_ = false;
    }
    // Each signal fires only if its value arrived since the last delivery.
    if (value) emit fileValue(static_cast<qulonglong>(done));
    if (bytes) emit byteText(QString::fromStdString(text));
}

CSavingDlg::CSavingDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("saving");
    setWindowTitle("Saving Files...");
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QGridLayout;
    name_ = new QLabel;
    path_ = WrappedLabel({});
    form->addWidget(new QLabel("File Name :"), 0, 0, Qt::AlignTop);
    form->addWidget(name_, 0, 1);
    form->addWidget(new QLabel("File Path  :"), 1, 0, Qt::AlignTop);
    form->addWidget(path_, 1, 1);
    form->setColumnStretch(1, 1);
    layout->addLayout(form);
    // Each bar counts in thousandths, as SetBar does, with its text label on the right; the lambda
    // stores the new widgets through references to the member pointers.
    auto addBar = [&](const QString& title, QProgressBar*& bar, QLabel*& text, const QString& initial) {
        layout->addWidget(new QLabel(title));
        auto* row = new QHBoxLayout;
        bar = new QProgressBar;
        bar->setRange(0, 1000);
        bar->setValue(0);
        bar->setTextVisible(false);
        text = new QLabel(initial);
        text->setMinimumWidth(160);
        text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(bar, 1);
        row->addWidget(text);
        layout->addLayout(row);
    };
    addBar("Recovered Current File :", fileBar_, bytes_, "0 / 0 Bytes");
    addBar("Total Files Recovered :", filesBar_, files_, "0 / 0");
    addBar("Total Folders Recovered :", foldersBar_, folders_, "0 / 0");
    auto* row = new QHBoxLayout;
    row->addStretch();
    stop_ = new QPushButton("Stop");
    skip_ = new QPushButton("Skip");
    row->addWidget(stop_);
    row->addWidget(skip_);
    layout->addLayout(row);
    connect(stop_, &QPushButton::clicked, this, [this] {
        stop_->setEnabled(false);
        // Stop also disables Skip, so no skip can follow a stop.
        skip_->setEnabled(false);
        emit stopRequested();
    });
    connect(skip_, &QPushButton::clicked, this, &CSavingDlg::skipRequested);
    setMinimumWidth(560);
}

// As in the counting dialog, closing turns into a single press of Stop.
void CSavingDlg::reject() {
    if (stop_->isEnabled()) stop_->click();
}

void CSavingDlg::connectBridge(SaveProgressBridge* bridge) {
    connect(bridge, &SaveProgressBridge::fileRange, this, [this](qulonglong total) {
        // The total is kept for the fileValue handler, which receives only the done count.
        fileTotal_ = total;
        SetBar(fileBar_, 0, total);
    });
    connect(bridge, &SaveProgressBridge::fileValue, this,
            [this](qulonglong done) { SetBar(fileBar_, done, fileTotal_); });
    connect(bridge, &SaveProgressBridge::filePercent, this, [this](int percent) {
        // Percent mode switches the file bar to a total of 100, and a later fileValue is scaled
        // against 100 until a new fileRange arrives; for example, 150 is clamped to 100.
        fileTotal_ = 100;
        SetBar(fileBar_, static_cast<std::uint64_t>(std::clamp(percent, 0, 100)), 100);
    });
    // These text signals go straight to the label slots, so the labels show exactly what the
    // worker sends.
    connect(bridge, &SaveProgressBridge::byteText, bytes_, &QLabel::setText);
    connect(bridge, &SaveProgressBridge::countText, files_, &QLabel::setText);
    connect(bridge, &SaveProgressBridge::nameText, name_, &QLabel::setText);
    connect(bridge, &SaveProgressBridge::pathText, path_, &QLabel::setText);
    connect(bridge, &SaveProgressBridge::filesRange, this, [this](qulonglong total) {
        filesTotal_ = total;
        SetBar(filesBar_, 0, total);
    });
    connect(bridge, &SaveProgressBridge::filesValue, this,
            [this](qulonglong done) { SetBar(filesBar_, done, filesTotal_); });
    connect(bridge, &SaveProgressBridge::foldersText, this, [this](const QString& text) {
        folders_->setText(text);
        // The folders bar is driven only by its count text, for example "2 / 5" gives 400 of 1000.
        const auto [done, total] = ParseCount(text);
        SetBar(foldersBar_, done, total);
    });
    // The files bar follows the count text too: it steps once per file.
    connect(bridge, &SaveProgressBridge::countText, this, [this](const QString& text) {
        const auto [done, total] = ParseCount(text);
        // A total of 0, as from text that is not "n / m", leaves the bar where filesValue put it.
        if (total) SetBar(filesBar_, done, total);
    });
}

QString ReplaceQuestionText(const QString& existingPath) {
    const QFileInfo file(existingPath);
    const QString folder = file.path();
    // Example: "/a/b.jpg" gives "b.jpg already exists in /a"; an empty folder part is shown as
    // ".".
    return file.fileName() + " already exists in " + (folder.isEmpty() ? QString(".") : folder);
}

CReplace::CReplace(const QString& existing, const QString& proposed, QWidget* parent) : QDialog(parent) {
    setObjectName("replace");
    setWindowTitle(kReplaceCaption);
    auto* layout = new QVBoxLayout(this);
    question_ = new QLabel(ReplaceQuestionText(existing));
    question_->setObjectName("replaceQuestion");
    question_->setTextFormat(Qt::PlainText);
    question_->setWordWrap(true);
    QFont bold = question_->font();
    bold.setBold(true);
    question_->setFont(bold);
    layout->addWidget(question_);
    auto* form = new QGridLayout;
    existing_ = new QLineEdit(existing);
    existing_->setReadOnly(true);
    newName_ = new QLineEdit(proposed);
    newName_->setObjectName("newName");
    form->addWidget(new QLabel(kReplaceFileNameLabel), 0, 0);
    form->addWidget(existing_, 0, 1);
    form->addWidget(new QLabel(kReplaceNewNameLabel), 1, 0);
    form->addWidget(newName_, 1, 1);
    form->setColumnStretch(1, 1);
    layout->addLayout(form);
    apply_ = new QCheckBox(kReplaceApplyToAll);
    layout->addWidget(apply_);
    auto* row = new QHBoxLayout;
    row->addStretch();
    // The index i becomes the answer: 0 Overwrite, 1 Rename, 2 Skip, 3 Cancel.
    const char* labels[] = {"Overwrite", "Rename", "Skip", "Cancel"};
    for (int i = 0; i < 4; ++i) {
        buttons_[i] = new QPushButton(labels[i]);
        // Auto-default is off so that Return does not press any of the four buttons.
        buttons_[i]->setAutoDefault(false);
        row->addWidget(buttons_[i]);
        connect(buttons_[i], &QPushButton::clicked, this, [this, i] {
            answer_ = i;
            // All four buttons accept the dialog, so the choice lives only in answer_, not in
            // exec's result.
            done(QDialog::Accepted);
        });
    }
    layout->addLayout(row);
    setMinimumWidth(560);
}

bool CReplace::applyToAll() const { return apply_->isChecked(); }
QString CReplace::newName() const { return newName_->text().trimmed(); }

void CReplace::keyPressEvent(QKeyEvent* event) {
    // Return, Enter and Escape are swallowed, so no key can pick an answer or dismiss the dialog.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

ReplacePrompt::ReplacePrompt(Prompt& shared, QWidget* window) : shared_(shared), window_(window) {}

PromptAnswer ReplacePrompt::choose(const std::string& title, const std::string& text,
                                   const std::vector<std::string>& buttons, const std::string& checkBoxLabel) {
    // Only a question with the replace caption and four buttons gets CReplace; every other choice
    // goes to the shared prompt unchanged.
    if (title != kReplaceCaption || buttons.size() != 4) return shared_.choose(title, text, buttons, checkBoxLabel);
    // The question's text holds the existing path and the proposal, one a line,
    // each after its label.
    const QString all = QString::fromStdString(text);
    // The text before the first newline is the existing path and the rest is the proposal; each
    // loses its label's length and is trimmed. Without a newline, left(-1) takes the whole text
    // and the proposal stays empty.
    const int newline = all.indexOf('\n');
    QString existing = all.left(newline);
    QString proposed = newline < 0 ? QString() : all.mid(newline + 1);
    existing = existing.mid(QString(kReplaceFileNameLabel).size()).trimmed();
    proposed = proposed.mid(QString(kReplaceNewNameLabel).size()).trimmed();
    PromptAnswer answer;
    QString edited;
    auto ask = [&] {
        CReplace replace(existing, proposed, window_);
        // A minimized window is restored so that the modal dialog can be seen.
        if (window_ && window_->isMinimized()) window_->showNormal();
        replace.exec();
        answer.button = replace.answer();
        answer.applyToAll = replace.applyToAll();
        edited = replace.newName();
    };
    // On the owning thread the dialog runs directly; from a worker the call blocks until the
    // dialog has closed, and that blocking keeps the captured locals alive while the lambda uses
    // them.
    if (QThread::currentThread() == thread())
        ask();
    else
        QMetaObject::invokeMethod(this, ask, Qt::BlockingQueuedConnection);
    // edited_ is set on the calling thread after every replace question, so editedNewName reflects
    // the latest one.
    edited_ = edited.toStdString();
    return answer;
}

std::string ReplacePrompt::editedNewName(const std::string& proposed) {
    // A new-name field left empty falls back to the proposal.
    return edited_.empty() ? proposed : edited_;
}

}  // namespace vantorell::gui
