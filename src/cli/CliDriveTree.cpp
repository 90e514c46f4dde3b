/*
 * Builds the drive tree for the command line and renders it as JSON. BuildDriveTree stores the
 * mode in the shared AppState and refreshes the tree with default discovery roots; that must
 * happen first, since the Find functions only search the direct children of the physical or
 * logical root. DriveItemJson walks an item and its children recursively, adding the device map's
 * paths, colour, target text, the details rows in order, and a properties object keyed by
 * PropertyKey.
 */
#include "CliDriveTree.h"

#include <cctype>

#include "Targets.h"
#include "app/DriveView.h"
#include "common/Text.h"
#include "storage/DiskLabels.h"

namespace vantorell::cli {

void BuildDriveTree(CliContext& context, DriveTree& tree, int mode) {
    context.state.mode = mode;
    RefreshDriveTree(context.state, tree, DiscoveryRoots{});
}

// Returns the first disk whose label text contains the disk number's label part anywhere, so
// matching is by substring and not by the whole label.
TreeItemId FindDiskItem(const DriveTree& tree, int diskNumber) {
    for (TreeItemId id : tree.children(tree.physicalRoot()))
        if (tree.text(id).find(DiskLabelPart(diskNumber)) != std::string::npos) return id;
    return kNoTreeItem;
}

// Drives are matched by the device path in their details, not by label; an item without details is
// passed over.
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

std::string PropertyKey(const std::string& label) {
    std::string_view text = label;
    // "12. System Name : " -> "System Name"
    const auto dot = text.find(". ");
    // The prefix is stripped only when it is one or more digits before ". ", so ". Name" or "A.
    // Name" keep their text.
    if (dot != std::string_view::npos && dot > 0 &&
        text.substr(0, dot).find_first_not_of("0123456789") == std::string_view::npos)
        text.remove_prefix(dot + 2);
    std::string key;
    bool upper = false;
    // Worked trace: "System Name : " gives "s", then "ystem"; the space arms upper so "N" stays
    // capital, then "ame"; the trailing " : " adds nothing, giving "systemName".
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            key += key.empty() ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                   : upper     ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                               : c;
            upper = false;
        } else {
            // Separators arm capitalisation only once the key has a character, so leading
            // punctuation never capitalises the first letter.
            upper = !key.empty();
        }
    }
    return key;
}

nlohmann::json DriveItemJson(const AppState& state, const DriveTree& tree, TreeItemId id) {
    const auto item = tree.item(id);
    if (!item) return nullptr;
    nlohmann::json node{{"label", item->text}, {"kind", DriveItemKindName(item->kind)}, {"image", DriveItemImage(item->kind)}};
    if (item->details)
        if (const auto entry = state.deviceMap.find(item->details->devicePath)) {
            node["path"] = entry->systemPath;
            node["source"] = entry->linuxPath;
        }
    // The colour becomes six upper-case hex digits, e.g. 0xFF8000 gives "#FF8000".
    if (const auto colour = DriveItemColour(*item)) node["colour"] = Format("#%06X", static_cast<unsigned>(*colour));
    if (item->beyondEnd) node["beyondEnd"] = true;
    if (const std::string target = TargetTextOf(tree, id); !target.empty()) node["target"] = target;
    nlohmann::json rows = nlohmann::json::array();
    nlohmann::json properties = nlohmann::json::object();
    for (const auto& row : DriveItemDetailsRows(state, tree, id)) {
        rows.push_back({{"name", row.name}, {"value", row.value}});
        // Every row stays in "details" in order, but in "properties" a later row with the same key
        // replaces the earlier, and a label with no letters or digits is left out.
        if (const std::string key = PropertyKey(row.name); !key.empty()) properties[key] = row.value;
    }
    node["details"] = rows;
    node["properties"] = properties;
    nlohmann::json children = nlohmann::json::array();
    // A child id whose item is missing comes out as null.
    for (TreeItemId child : item->children) children.push_back(DriveItemJson(state, tree, child));
    node["children"] = children;
    return node;
}

}  // namespace vantorell::cli
