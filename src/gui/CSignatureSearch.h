#pragma once
// Video Search (CSignatureSearch) and Signature Search (CSigDuplicate): the
// user picks the file types in the extension list; the results page shows the
// "File Types" table with the count of each type and the result list with
// the desktop's icon of every file found. Both windows are one design.
#include <atomic>
#include <memory>

#include "CCarvingWindow.h"
#include "CSystemImageList.h"
#include "carving/DefinitionFile.h"

class QListWidget;
class QListWidgetItem;

namespace vantorell::gui {

class CTypeSearch : public CCarvingWindow {
    Q_OBJECT
public:
    CTypeSearch(GuiServices& services, int mode, QWidget* parent = nullptr);
    ~CTypeSearch() override;

    void OnCheckAll() { SetAllChecked(true); }
    void OnUncheckAll() { SetAllChecked(false); }

    QTableWidget* extensionList() const { return extensions_; }
    QPushButton* checkAllButton() const { return checkAll_; }
    QPushButton* uncheckAllButton() const { return uncheckAll_; }
    QTableWidget* fileTypesTable() const { return fileTypes_; }
    QListWidget* resultList() const { return resultList_; }
    // Ticks the row of one extension (tests, scripts).
    bool SetChecked(const QString& extension, bool checked);
    // The path a listed file was saved under.
    [[nodiscard]] static QString PathOf(const QListWidgetItem* item);

protected:
    QWidget* BuildModeOptions() override;
    QWidget* BuildModeResults() override;
    bool EnterOptionsPage() override;
    void LeaveOptionsPage() override;
    QString CheckModeOptions() override;
    bool PrepareScan() override;
    CarvingRunOutcome RunScan(const CarvingRequest& request, CarvingContext& context) override;
    void StopRequested() override;
    void ClearResults() override;

private:
    struct Scan;
    class Relay;
    void SetAllChecked(bool checked);
    void ReadCheckStates();
    void OnTypeRow(int row, const FileTypesTable::Row& values);
    void OnResultAdded(std::size_t index, const QString& name, const QString& path, bool scrollTo);
    void OnResultsClearing(const QString& notice);
    void OnResultsCleared(const QString& notice);

    ExtensionList list_;
    QTableWidget* extensions_ = nullptr;
    QPushButton* checkAll_ = nullptr;
    QPushButton* uncheckAll_ = nullptr;
    QTableWidget* fileTypes_ = nullptr;
    QListWidget* resultList_ = nullptr;
    CSystemImageList icons_;
    std::shared_ptr<Scan> scan_;
};

class CSignatureSearch : public CTypeSearch {
    Q_OBJECT
public:
    explicit CSignatureSearch(GuiServices& services, QWidget* parent = nullptr)
        : CTypeSearch(services, kModeVideoSearch, parent) {}
};

class CSigDuplicate : public CTypeSearch {
    Q_OBJECT
public:
    explicit CSigDuplicate(GuiServices& services, QWidget* parent = nullptr)
        : CTypeSearch(services, kModeSignatureSearch, parent) {}
};

}  // namespace vantorell::gui
