/*
 * Implements Photo Search as a CCarvingWindow. Its results page holds a CThumbsListCtrl and a
 * hidden table counting pictures per type. PrepareScan loads the Photo definitions if they are
 * absent and resets counts and thumbnails. RunScan routes every carved picture through DecoderSink
 * into a ThumbnailDecoder, whose callback queues each decoded thumbnail back to this window's
 * thread for OnThumbnail. Thumbnails whose generation differs from the decoder's are dropped.
 * While a clearing pause runs, arriving thumbnails are held and offered again afterwards.
 */
#include "CRawSearch.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

#include "CThumbsListCtrl.h"
#include "CarvingTexts.h"
#include "GuiServices.h"
#include "ThumbnailDecoder.h"
#include "carving/DefinitionFile.h"
#include "common/Text.h"

namespace vantorell::gui {

namespace {

// Hands every finished picture from the scan to the decoder.
class DecoderSink final : public ThumbnailSink {
public:
    explicit DecoderSink(ThumbnailDecoder& decoder) : decoder_(decoder) {}
    void addThumbnail(const std::vector<unsigned char>& content, const std::string& name,
                      const std::string& path) override {
        // The QByteArray constructor copies the carved bytes, so the decoder owns its data after
        // this call returns.
        decoder_.Push(QByteArray(reinterpret_cast<const char*>(content.data()), static_cast<qsizetype>(content.size())),
                      QString::fromStdString(name), QString::fromStdString(path));
    }

private:
    ThumbnailDecoder& decoder_;
};

}  // namespace

CRawSearch::CRawSearch(GuiServices& services, QWidget* parent) : CCarvingWindow(services, kModePhotoSearch, parent) {
    // The callback runs on the decoder's side. Queuing a functor with this as context hands it to
    // the window's thread, where the widgets can be touched.
    decoder_ = std::make_unique<ThumbnailDecoder>([this](Thumbnail thumbnail) {
        QMetaObject::invokeMethod(
            this, [this, thumbnail = std::move(thumbnail)] { OnThumbnail(thumbnail); }, Qt::QueuedConnection);
    });
    BuildPages();
    FillPhotoTypeTable();
}

CRawSearch::~CRawSearch() {
    // Workers are stopped before the decoder is destroyed, since a running scan's sink pushes into
    // it.
    StopFrameWorkers();
    decoder_.reset();  // its thread ends before the window goes
}

QWidget* CRawSearch::BuildModeResults() {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    thumbs_ = new CThumbsListCtrl;
    // opener() is looked up at each open rather than when the page is built, and nothing happens
    // while it is empty.
    thumbs_->setOpener([this](const QString& path) {
        if (opener()) opener()(path);
    });
    layout->addWidget(thumbs_, 1);
    photoTypes_ = new QTableWidget(0, 3);
    photoTypes_->setObjectName("photoTypeTable");
    photoTypes_->setHorizontalHeaderLabels({"Extension", "Count", "Folder Name"});
    for (int column = 0; column < 3; ++column) photoTypes_->setColumnWidth(column, 100);
    photoTypes_->hide();
    layout->addWidget(photoTypes_);
    return box;
}

// Rebuilds the table from the two Photo definition sets, with every count at "0" and folders taken
// from the definitions.
void CRawSearch::FillPhotoTypeTable() {
    AppState& state = services().state;
    PhotoTypeTable table;
    table.build(state.photoGeneral, state.photoAdvance);
    photoTypes_->setRowCount(0);
    for (const auto& row : table.rows) {
        const int at = photoTypes_->rowCount();
        photoTypes_->insertRow(at);
        photoTypes_->setItem(at, 0, new QTableWidgetItem(QString::fromStdString(row.type)));
        photoTypes_->setItem(at, 1, new QTableWidgetItem("0"));
        photoTypes_->setItem(at, 2, new QTableWidgetItem(QString::fromStdString(row.folder)));
    }
}

// Settled requires both an idle decoder and no clearing pause still holding thumbnails for later.
bool CRawSearch::thumbnailsSettled() const { return decoder_->idle() && !clearingPaused(); }

bool CRawSearch::PrepareScan() {
    AppState& state = services().state;
    if (state.photoGeneral.records.empty() && state.photoAdvance.records.empty()) {
        // Loaded at start-up; a window opened without it loads them now.
        for (const auto& [file, selector] : {std::pair{kPhotoGeneralFile, "General"}, {kPhotoAdvanceFile, "Advance"}}) {
            // The first file that fails to load ends the mode with its error message, and
            // returning false keeps the scan from starting.
            if (auto status = LoadPhotoDefinitions(state, DefinitionFilePath(file), selector, state.prompt); !status) {
                EndForMissingDefinitions(status.error().message);
                return false;
            }
        }
        FillPhotoTypeTable();
    }
    for (int row = 0; row < photoTypes_->rowCount(); ++row) {
        photoTypes_->item(row, 1)->setText("0");
        // Each scan resets the Folder Name column to the extension text, replacing the folder
        // names taken from the definitions.
        photoTypes_->item(row, 2)->setText(photoTypes_->item(row, 0)->text());
    }
    // The decoder is cleared before the list is reset, so thumbnails still in flight from an
    // earlier scan fail the generation check in OnThumbnail.
    decoder_->Clear();
    thumbs_->Reset();
    thumbs_->show();
    return true;
}

CarvingRunOutcome CRawSearch::RunScan(const CarvingRequest& request, CarvingContext& context) {
    // The sink lives on this stack frame, so context.thumbnails points at it only until
    // RunPhotoSearch returns.
    DecoderSink sink(*decoder_);
    context.thumbnails = &sink;
    return RunPhotoSearch(request, context);
}

void CRawSearch::OnThumbnail(const Thumbnail& thumbnail) {
    if (thumbnail.generation != decoder_->generation()) return;  // from before a Stop or Back
    // During a pause the thumbnail is kept and re-run through OnThumbnail later, with the
    // generation check applied again.
    if (clearingPaused()) {
        HoldDuringPause([this, thumbnail] { OnThumbnail(thumbnail); });
        return;
    }
    // When the list will not take the thumbnail, a clearing pause resets it. This thumbnail is
    // held so it becomes the first one added afterwards.
    if (!thumbs_->AddThumbnail(thumbnail.image, thumbnail.name, thumbnail.path)) {
        BeginClearingPause(texts::kThumbsClearing, kThumbnailClearingNotice, [this] { thumbs_->Reset(); });
        HoldDuringPause([this, thumbnail] { OnThumbnail(thumbnail); });
        return;
    }
    // The type's count in the hidden table: the row whose text begins with
    // the picture's extension.
    const QString type = QFileInfo(thumbnail.name).suffix();
    for (int row = 0; row < photoTypes_->rowCount(); ++row) {
        if (!photoTypes_->item(row, 0)->text().startsWith(type, Qt::CaseInsensitive)) continue;
        // Counts live only as cell text, so each one is parsed, incremented and written back.
        photoTypes_->item(row, 1)->setText(QString::number(photoTypes_->item(row, 1)->text().toULongLong() + 1));
        break;
    }
}

// Clearing on Stop drops pictures still waiting to be decoded, and any that finish later fail the
// generation check.
void CRawSearch::StopRequested() { decoder_->Clear(); }

void CRawSearch::ClearResults() {
    decoder_->Clear();
    thumbs_->Reset();
    thumbs_->hide();
}

}  // namespace vantorell::gui
