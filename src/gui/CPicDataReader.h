#pragma once
// Loads one picture and hands out either it or the placeholder that says no
// preview is available; and the 100 x 100 thumbnail of a carved picture.
// Both may be used on any thread (QImage only, never QPixmap).
#include <QByteArray>
#include <QImage>
#include <QString>

namespace vantorell::gui {

class CFileDataReader {
public:
    virtual ~CFileDataReader() = default;
    virtual bool LoadFromStream(const QByteArray& /*bytes*/) { return false; }
    virtual bool LoadFromFile(const QString& fileName) {
        fileName_ = fileName;
        return false;
    }
    [[nodiscard]] virtual QImage GetPicture() const = 0;
    [[nodiscard]] const QString& fileName() const { return fileName_; }

protected:
    QString fileName_;
};

class CPicDataReader : public CFileDataReader {
public:
    bool LoadFromStream(const QByteArray& bytes) override;
    bool LoadFromFile(const QString& fileName) override;
    // The loaded picture, else the placeholder.
    [[nodiscard]] QImage GetPicture() const override;
    [[nodiscard]] bool loaded() const { return loaded_; }

    // The 199 x 151 placeholder, drawn once and kept.
    static const QImage& Placeholder();

private:
    QImage picture_;
    bool loaded_ = false;
};

inline constexpr int kThumbnailSide = 100;

// The thumbnail of a picture's bytes: fitted into 100 x 100 keeping its
// proportions on a white canvas; the placeholder (stretched to 100 x 100)
// when the bytes do not decode. Large JPEGs are decoded straight at the
// drawn size.
QImage MakeThumbnail(const QByteArray& bytes);

}  // namespace vantorell::gui
