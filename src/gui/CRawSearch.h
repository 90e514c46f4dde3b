#pragma once
// Photo Search: carves pictures with the two Photo definition sets and shows
// each one as a thumbnail while the scan runs.
#include <memory>

#include "CCarvingWindow.h"

namespace vantorell::gui {

class CThumbsListCtrl;
class ThumbnailDecoder;
struct Thumbnail;

class CRawSearch : public CCarvingWindow {
    Q_OBJECT
public:
    explicit CRawSearch(GuiServices& services, QWidget* parent = nullptr);
    ~CRawSearch() override;

    CThumbsListCtrl* thumbsList() const { return thumbs_; }
    // The hidden Photo type table: "Extension", "Count", "Folder Name".
    QTableWidget* photoTypeTable() const { return photoTypes_; }
    // True when no picture is waiting to be turned into a thumbnail.
    [[nodiscard]] bool thumbnailsSettled() const;

protected:
    QWidget* BuildModeResults() override;
    bool PrepareScan() override;
    CarvingRunOutcome RunScan(const CarvingRequest& request, CarvingContext& context) override;
    void StopRequested() override;
    void ClearResults() override;

private:
    void FillPhotoTypeTable();
    void OnThumbnail(const Thumbnail& thumbnail);

    CThumbsListCtrl* thumbs_ = nullptr;
    QTableWidget* photoTypes_ = nullptr;
    std::unique_ptr<ThumbnailDecoder> decoder_;
};

}  // namespace vantorell::gui
