#include "CliDriveTree.h"

#include "common/Text.h"
#include "storage/DiskLabels.h"

namespace vantorell::cli {

DiscoveryRoots DiscoveryRootsFrom(const GlobalOptions& options) {
    DiscoveryRoots roots;
    roots.sysRoot = options.sysRoot;
    roots.devRoot = options.devRoot;
    return roots;
}

void BuildDriveTree(CliContext& context, DriveTree& tree, int mode) {
    context.state.mode = mode;
    RefreshDriveTree(context.state, tree, DiscoveryRootsFrom(context.options));
}

TreeItemId FindDiskItem(const DriveTree& tree, int diskNumber) {
    for (TreeItemId id : tree.children(tree.physicalRoot()))
        if (tree.text(id).find(DiskLabelPart(diskNumber)) != std::string::npos) return id;
    return kNoTreeItem;
}

TreeItemId FindDriveItem(const DriveTree& tree, char letter) {
    for (TreeItemId id : tree.children(tree.logicalRoot())) {
        const auto item = tree.item(id);
        if (item && item->details && item->details->devicePath == LogicalDrivePath(letter)) return id;
    }
    return kNoTreeItem;
}

const char* DriveItemKindName(DriveItemKind kind) {
    switch (kind) {
    case DriveItemKind::Computer: return "computer";
    case DriveItemKind::PhysicalRoot: return "physical-drives";
    case DriveItemKind::LogicalRoot: return "logical-drives";
    case DriveItemKind::Disk: return "disk";
    case DriveItemKind::Partition: return "partition";
    case DriveItemKind::LogicalDrive: return "logical-drive";
    case DriveItemKind::Recognised: return "recognised";
    }
    return "";
}

nlohmann::json DriveItemJson(const AppState& state, const DriveTree& tree, TreeItemId id) {
    const auto item = tree.item(id);
    if (!item) return nullptr;
    nlohmann::json node{{"label", item->text}, {"kind", DriveItemKindName(item->kind)}, {"image", item->image}};
    if (item->details)
        if (const auto entry = state.deviceMap.find(item->details->devicePath)) {
            node["path"] = entry->systemPath;
            node["source"] = entry->linuxPath;
        }
    if (item->colour) node["colour"] = Format("#%06X", static_cast<unsigned>(*item->colour));
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& row : DriveItemDetailsRows(state, tree, id)) rows.push_back({{"name", row.name}, {"value", row.value}});
    node["details"] = rows;
    nlohmann::json children = nlohmann::json::array();
    for (TreeItemId child : item->children) children.push_back(DriveItemJson(state, tree, child));
    node["children"] = children;
    return node;
}

}  // namespace vantorell::cli
