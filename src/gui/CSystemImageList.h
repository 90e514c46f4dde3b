#pragma once
// The desktop's file icons, looked up by extension, with a one-entry cache:
// the last extension asked and its index.
#include <QIcon>
#include <QString>
#include <functional>
#include <vector>

namespace vantorell::gui {

class CSystemImageList {
public:
    // How an icon is found for an extension ("" for none, "/" for a folder);
    // the default asks QFileIconProvider and the icon theme.
    using Lookup = std::function<QIcon(const QString& extension)>;
    explicit CSystemImageList(Lookup lookup = {});

    [[nodiscard]] int IconIndex(const QString& fileName);
    [[nodiscard]] int FolderIconIndex();
    [[nodiscard]] QIcon Icon(int index) const;
    [[nodiscard]] int Count() const { return static_cast<int>(icons_.size()); }

private:
    int Store(const QIcon& icon);

    Lookup lookup_;
    std::vector<QIcon> icons_;
    QString cachedExtension_;
    int cachedIndex_ = -1;
    int folderIndex_ = -1;
};

}  // namespace vantorell::gui
