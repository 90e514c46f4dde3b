/*
 * Decodes picture bytes or files into a QImage and tracks success in loaded_, so GetPicture falls
 * back to a shared placeholder drawn once per process. MakeThumbnail first reads only the header
 * through QImageReader, gets a fitted rectangle from FitThumbnail, and asks the reader to decode
 * at that size where the format allows it. It then draws the result on a white 100 x 100 canvas.
 * When the header gives no size, the bytes are decoded whole through CPicDataReader. Any failure
 * ends as the placeholder stretched to 100 x 100.
 */
#include "CPicDataReader.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include "carving/CarvingResults.h"

namespace vantorell::gui {

bool CPicDataReader::LoadFromStream(const QByteArray& bytes) {
    // fromData guesses the format from the bytes themselves. A null result means they did not
    // decode, and it leaves loaded_ false.
    picture_ = QImage::fromData(bytes);
    loaded_ = !picture_.isNull();
    return loaded_;
}

bool CPicDataReader::LoadFromFile(const QString& fileName) {
    fileName_ = fileName;
    // fileName_ is recorded even when the load fails, so fileName() reports the last file tried.
    loaded_ = picture_.load(fileName);
    return loaded_;
}

// QImage is implicitly shared, so returning it by value does not copy its pixels.
QImage CPicDataReader::GetPicture() const { return loaded_ ? picture_ : Placeholder(); }

const QImage& CPicDataReader::Placeholder() {
    // A function-local static is initialised once, and C++ makes that first initialisation
    // thread-safe; every later call returns the same image.
    static const QImage placeholder = [] {
        QImage image(199, 151, QImage::Format_RGB888);
        image.fill(QColor(236, 238, 242));
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(150, 156, 168), 3));
        // A framed picture with a mountain, crossed out.
        painter.drawRoundedRect(QRectF(64, 22, 72, 56), 6, 6);
        painter.drawPolyline(QPolygonF({QPointF(70, 72), QPointF(92, 48), QPointF(106, 62), QPointF(116, 52),
                                        QPointF(130, 72)}));
        painter.drawEllipse(QPointF(116, 36), 5, 5);
        painter.setPen(QPen(QColor(200, 80, 70), 4));
        painter.drawLine(QPointF(60, 84), QPointF(140, 16));
        painter.setPen(QColor(70, 76, 88));
        QFont font = painter.font();
        font.setPixelSize(15);
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(QRect(0, 92, 199, 50), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                         "No preview\navailable");
        return image;
    }();
    return placeholder;
}

namespace {

// Every thumbnail path ends in RGB888. A picture that is already 100 x 100 is only converted.
// Anything else is stretched without keeping proportions, so the 199 x 151 placeholder comes out
// squashed to 100 x 100.
QImage StretchedThumbnail(const QImage& picture) {
    if (picture.width() == kThumbnailSide && picture.height() == kThumbnailSide)
        return picture.convertToFormat(QImage::Format_RGB888);
    return picture.scaled(kThumbnailSide, kThumbnailSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB888);
}

// Draws a picture (already at its drawn size, or larger) at its fitted place
// on a white canvas; the stretched picture when that cannot be done.
QImage DrawFitted(const QImage& picture, const ThumbnailFit& fit) {
    // A non-positive fitted size from FitThumbnail leaves nothing to draw into, so the whole
    // picture is stretched instead.
    if (fit.width <= 0 || fit.height <= 0) return StretchedThumbnail(picture);
    QImage canvas(kThumbnailSide, kThumbnailSide, QImage::Format_RGB888);
    // The canvas takes the picture's resolution metadata, so the thumbnail reports the same dots
    // per metre.
    canvas.setDotsPerMeterX(picture.dotsPerMeterX());
    canvas.setDotsPerMeterY(picture.dotsPerMeterY());
    canvas.fill(Qt::white);
    QPainter painter;
    // If the painter cannot start on the canvas, the stretched picture is returned rather than a
    // blank white square.
    if (!painter.begin(&canvas)) return StretchedThumbnail(picture);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(fit.x, fit.y, fit.width, fit.height), picture);
    painter.end();
    return canvas;
}

}  // namespace

QImage MakeThumbnail(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The picture is decoded as stored, without applying orientation metadata. This keeps the
    // header size read next in the same orientation as the decoded image.
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        // The header told nothing: the reader decodes it whole, or hands out
        // the placeholder.
        CPicDataReader full;
        // When decoding fails, GetPicture hands out the placeholder, and that is what gets
        // stretched.
        if (!full.LoadFromStream(bytes)) return StretchedThumbnail(full.GetPicture());
        const QImage picture = full.GetPicture();
        return DrawFitted(picture, FitThumbnail(picture.width(), picture.height()));
    }
    const ThumbnailFit fit = FitThumbnail(size.width(), size.height());
    // Decoding at the drawn size is what keeps a 12-megapixel photo cheap.
    if (fit.width > 0 && fit.height > 0 && reader.supportsOption(QImageIOHandler::ScaledSize))
        reader.setScaledSize(QSize(fit.width, fit.height));
    // If the format could not decode at the scaled size, the full-size image arrives here, and
    // DrawFitted scales it down into the fitted rectangle.
    const QImage picture = reader.read();
    // An undecodable body after a readable header still yields the stretched placeholder.
    if (picture.isNull()) return StretchedThumbnail(CPicDataReader::Placeholder());
    return DrawFitted(picture, fit);
}

}  // namespace vantorell::gui
