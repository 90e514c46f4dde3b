/*
 * Turns file names into indexes into a growing icon list. The extension after the last dot is
 * lower-cased and passed to the lookup, and an icon whose cache key is already stored reuses that
 * index. A one-entry cache skips the lookup when the same extension comes twice in a row, and the
 * folder icon's index is kept separately once found.
 */
#include "CSystemImageList.h"

#include <QFileIconProvider>
#include <QMimeDatabase>

namespace vantorell::gui {

namespace {

QIcon DesktopIcon(const QString& extension) {
    static QFileIconProvider provider;
    // "/" asks for the folder icon. Any other extension falls back from the theme icon, to the
    // generic theme icon, to the plain file icon.
    if (extension == "/") return provider.icon(QAbstractFileIconProvider::Folder);
    // The file need not exist: its type is guessed from the name alone.
    const QMimeType type = QMimeDatabase().mimeTypeForFile("file." + extension, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull()) icon = provider.icon(QAbstractFileIconProvider::File);
    return icon;
}

}  // namespace

// An empty Lookup falls back to DesktopIcon.
CSystemImageList::CSystemImageList(Lookup lookup) : lookup_(lookup ? std::move(lookup) : Lookup(DesktopIcon)) {}

int CSystemImageList::Store(const QIcon& icon) {
    // Linear search, so the list never holds two icons with one cache key.
    for (std::size_t i = 0; i < icons_.size(); ++i)
        if (icons_[i].cacheKey() == icon.cacheKey()) return static_cast<int>(i);
    icons_.push_back(icon);
    return static_cast<int>(icons_.size()) - 1;
}

int CSystemImageList::IconIndex(const QString& fileName) {
    const int dot = fileName.lastIndexOf('.');
    // "Report.PDF" gives "pdf", "a.tar.gz" gives "gz", and a name without a dot gives the empty
    // extension.
    const QString extension = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
    // The cachedIndex_ test stops the empty extension from matching the empty cachedExtension_
    // before any lookup has been made.
    if (cachedIndex_ >= 0 && extension == cachedExtension_) return cachedIndex_;
    cachedIndex_ = Store(lookup_(extension));
    cachedExtension_ = extension;
    return cachedIndex_;
}

int CSystemImageList::FolderIconIndex() {
    if (folderIndex_ < 0) folderIndex_ = Store(lookup_("/"));
    return folderIndex_;
}

QIcon CSystemImageList::Icon(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= icons_.size()) return {};
    return icons_[index];
}

}  // namespace vantorell::gui
