#pragma once
// The windows of a save job (after the destination notice, CDestNotice):
// "Save As" with its folder chooser, the counting window, the
// "Saving Files..." window with its three bars, Stop and Skip, and the
// Replace window for a file that exists already.
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <mutex>
#include <string>

#include "common/Prompt.h"
#include "output/DestinationRules.h"
#include "output/SaveProgress.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace vantorell::gui {

// "Save As": the destination folder, typed or chosen with "Browse".
class CSaveAs : public QDialog {
    Q_OBJECT
public:
    explicit CSaveAs(const QString& folder, QWidget* parent = nullptr);
    static constexpr const char* kBrowseTitle =
        "Browse the Destination path where the recovered data will be saved : ";
    [[nodiscard]] QString folder() const;
    void setFolder(const QString& folder);
    [[nodiscard]] QPushButton* okButton() const { return ok_; }

private:
    void OnBrowse();
    QLineEdit* path_;
    QPushButton* ok_;
};

// Shown while the files to save are counted; Stop ends the counting. Escape
// and the close box are Stop too; the window closes when the job says so
// (finish), which it does however the job ended.
class CCountingDlg : public QDialog {
    Q_OBJECT
public:
    explicit CCountingDlg(QWidget* parent = nullptr);
    void setCounts(std::uint64_t files, std::uint64_t folders);
    [[nodiscard]] QPushButton* stopButton() const { return stop_; }
    void finish() { QDialog::done(QDialog::Accepted); }

signals:
    void stopRequested();

protected:
    void reject() override;

private:
    QLabel* files_;
    QLabel* folders_;
    QPushButton* stop_;
};

// The save job's progress, carried from the worker to the window thread.
// The file bar and the byte text are coalesced: at most one update of each
// waits in the queue, and the last one always arrives.
class SaveProgressBridge : public QObject, public SaveProgressSink {
    Q_OBJECT
public:
    explicit SaveProgressBridge(QObject* parent = nullptr) : QObject(parent) {}

    void progressRange(std::uint64_t total) override { emit fileRange(static_cast<qulonglong>(total)); }
    void progressValue(std::uint64_t done) override;
    void progressPercent(int percent) override;
    void counterText(const std::string& text) override;
    void totalText(const std::string& text) override { emit countText(QString::fromStdString(text)); }
    void fileNameText(const std::string& text) override { emit nameText(QString::fromStdString(text)); }
    void filePathText(const std::string& text) override { emit pathText(QString::fromStdString(text)); }
    void totalFilesRange(std::uint64_t total) override { emit filesRange(static_cast<qulonglong>(total)); }
    void totalFilesValue(std::uint64_t done) override { emit filesValue(static_cast<qulonglong>(done)); }
    void folderCountText(const std::string& text) override { emit foldersText(QString::fromStdString(text)); }

signals:
    void fileRange(qulonglong total);
    void fileValue(qulonglong done);
    void filePercent(int percent);
    void byteText(const QString& text);
    void countText(const QString& text);
    void nameText(const QString& text);
    void pathText(const QString& text);
    void filesRange(qulonglong total);
    void filesValue(qulonglong done);
    void foldersText(const QString& text);

private:
    void post();
    void deliver();

    std::mutex mutex_;
    bool posted_ = false;
    bool haveValue_ = false, haveBytes_ = false;
    std::uint64_t value_ = 0;
    std::string bytes_;
};

// "Saving Files...".
class CSavingDlg : public QDialog {
    Q_OBJECT
public:
    explicit CSavingDlg(QWidget* parent = nullptr);
    void connectBridge(SaveProgressBridge* bridge);

    [[nodiscard]] QPushButton* stopButton() const { return stop_; }
    [[nodiscard]] QPushButton* skipButton() const { return skip_; }
    [[nodiscard]] QLabel* nameLabel() const { return name_; }
    [[nodiscard]] QLabel* pathLabel() const { return path_; }
    [[nodiscard]] QLabel* bytesLabel() const { return bytes_; }
    [[nodiscard]] QLabel* filesLabel() const { return files_; }
    [[nodiscard]] QLabel* foldersLabel() const { return folders_; }
    [[nodiscard]] QProgressBar* fileBar() const { return fileBar_; }
    [[nodiscard]] QProgressBar* filesBar() const { return filesBar_; }
    [[nodiscard]] QProgressBar* foldersBar() const { return foldersBar_; }
    // Closes the window at the end of the job.
    void finish() { QDialog::done(QDialog::Accepted); }

signals:
    void stopRequested();
    void skipRequested();

protected:
    // Escape and the close box stop the save, as Stop does; the window
    // closes when the job has ended.
    void reject() override;

private:
    QLabel* name_;
    QLabel* path_;
    QLabel* bytes_;
    QLabel* files_;
    QLabel* folders_;
    QProgressBar* fileBar_;
    QProgressBar* filesBar_;
    QProgressBar* foldersBar_;
    QPushButton* stop_;
    QPushButton* skip_;
    std::uint64_t fileTotal_ = 0;
    std::uint64_t filesTotal_ = 0;
};

// "IMG_0001.JPG already exists in /home/me/Recovered/DCIM": the line above
// the Replace window's buttons.
QString ReplaceQuestionText(const QString& existingPath);

// The question about a destination that exists: Overwrite, Rename (with the
// proposed "_dd_" name, editable), Skip, Cancel, and the apply-to-all box.
// Enter and Escape do not close it.
class CReplace : public QDialog {
    Q_OBJECT
public:
    CReplace(const QString& existing, const QString& proposed, QWidget* parent = nullptr);
    [[nodiscard]] int answer() const { return answer_; }  // a ReplaceButton, or -1
    [[nodiscard]] bool applyToAll() const;
    [[nodiscard]] QString newName() const;
    [[nodiscard]] QLineEdit* newNameBox() const { return newName_; }
    [[nodiscard]] QCheckBox* applyBox() const { return apply_; }
    [[nodiscard]] QPushButton* button(int which) const { return buttons_[which]; }
    [[nodiscard]] QLabel* question() const { return question_; }

protected:
    void reject() override {}
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* question_;
    QLineEdit* existing_;
    QLineEdit* newName_;
    QCheckBox* apply_;
    QPushButton* buttons_[4];
    int answer_ = -1;
};

// The prompt that a save job is given: the Replace question becomes the
// Replace window (shown from the worker over the mode window, which waits for
// the answer); every other question goes to the shared prompt.
class ReplacePrompt : public QObject, public Prompt, public ReplaceNameEditor {
    Q_OBJECT
public:
    ReplacePrompt(Prompt& shared, QWidget* window);

    void message(const std::string& text) override { shared_.message(text); }
    bool askYesNo(const std::string& text) override { return shared_.askYesNo(text); }
    PromptAnswer choose(const std::string& title, const std::string& text, const std::vector<std::string>& buttons,
                        const std::string& checkBoxLabel) override;
    std::string editedNewName(const std::string& proposed) override;

private:
    Prompt& shared_;
    QPointer<QWidget> window_;
    std::string edited_;
};

}  // namespace vantorell::gui
