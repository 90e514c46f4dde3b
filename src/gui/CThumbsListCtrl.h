#pragma once
// The thumbnail list of Photo Search: 100 x 100 thumbnails in an icon view,
// five to a row, 135 apart from (35, 35), emptied every 2,000 thumbnails.
// A double click opens the saved picture.
#include <QListWidget>
#include <functional>

#include "carving/CarvingResults.h"

namespace vantorell::gui {

class CThumbsListCtrl : public QListWidget {
    Q_OBJECT
public:
    explicit CThumbsListCtrl(QWidget* parent = nullptr);

    // Adds one thumbnail under the picture's name. Returns false when the list
    // holds 2,000 items already: the caller empties it first (Reset) and adds
    // the thumbnail again.
    bool AddThumbnail(const QImage& thumbnail, const QString& name, const QString& path);
    // Deletes every item and starts the layout again.
    void Reset();
    // The path a picture was saved under.
    [[nodiscard]] static QString PathOf(const QListWidgetItem* item);

    // How a saved picture is opened (the desktop's default program).
    using Opener = std::function<void(const QString& path)>;
    void setOpener(Opener opener) { opener_ = std::move(opener); }

protected:
    // The view lays its items out again whenever items come or go; each
    // thumbnail is put back at its own place.
    void doItemsLayout() override;

private:
    ThumbnailLayout layout_;
    Opener opener_;
};

}  // namespace vantorell::gui
