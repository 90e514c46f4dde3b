#include "common/SafeNames.h"

namespace vantorell {
namespace {

// The length of the longest prefix of text that ends on a UTF-8 character
// boundary and is at most limit bytes long.
std::size_t Utf8Prefix(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

bool OnlyDotsAndBlanks(std::string_view name) {
    for (char c : name)
        if (c != '.' && c != ' ') return false;
    return true;
}

}  // namespace

std::string SafeFileName(std::string_view name) {
    std::string safe;
    safe.reserve(name.size());
    for (char c : name) safe.push_back(c == '/' || c == '\0' ? '_' : c);
    if (safe.empty() || (OnlyDotsAndBlanks(safe) && safe != "." && safe != "..")) return kUnnamedPlaceholder;
    if (safe == "." || safe == "..") return "_" + safe;
    if (safe.size() <= kMaxNameBytes) return safe;

    // Keep an extension of up to 16 bytes after the shortened base.
    const std::size_t dot = safe.rfind('.');
    std::string extension;
    if (dot != std::string::npos && dot > 0 && safe.size() - dot <= 16) extension = safe.substr(dot);
    const std::string_view base(safe.data(), extension.empty() ? safe.size() : dot);
    std::string shortened(base.substr(0, Utf8Prefix(base, kMaxNameBytes - extension.size())));
    return shortened + extension;
}

std::string JoinSafePath(const std::vector<std::string>& components) {
    std::string path;
    for (const auto& component : components) {
        if (!path.empty()) path += '/';
        path += SafeFileName(component);
    }
    return path;
}

}  // namespace vantorell
