/*
 * Maps file names to descriptive type texts and to broad kinds. PathExtension picks the extension;
 * FileTypeDescription looks it up in kTypeRows, an exact, case-sensitive list of spellings per
 * description, and otherwise builds a text from the extension itself. FileKindOf takes its own
 * extension after the last dot, lowercases it and matches it against a separate per-kind list, so
 * the two classifications can disagree for the same name.
 */
#include "common/FileTypes.h"

#include <initializer_list>

#include "common/Text.h"

namespace vantorell {
namespace {

// One description and the exact extension spellings that map to it; mixed case such as ".Doc"
// matches no variant.
struct TypeRow {
    const char* description;
    std::initializer_list<const char*> variants;
};

// Scanned in order and the first match wins, so a spelling listed under two rows would take the
// earlier description.
const TypeRow kTypeRows[] = {
    {"Microsoft Word File", {".DOC", ".doc", ".docx", ".DOCX"}},
    {"Microsoft Power Point File", {".PPT", ".ppt", ".PPTX", ".pptx", ".PPSX", ".ppsx", ".PPS", ".pps"}},
    {"Microsoft Excel File", {".XLS", ".xls", ".XLSX", ".xlsx"}},
    {"Icon file", {".ICO", ".ico"}},
    {"PDF file", {".PDF", ".pdf"}},
    {"Executable file", {".EXE", ".exe", ".bat", ".BAT", ".com", ".COM"}},
    {"Font file", {".TTF", ".ttf", ".FON", ".fon", ".FNT", ".fnt", ".OTF", ".otf"}},
    {"Image File", {".PS",  ".ps",  ".AI",  ".ai",  ".BMP", ".bmp", ".GIF", ".gif", ".PNG",  ".png",
                    ".PSD", ".psd", ".PSP", ".psp", ".THM", ".thm", ".TIF", ".tif", ".DRW",  ".drw",
                    ".DXF", ".dxf", ".EPS", ".eps", ".SVG", ".svg", ".JPG", ".jpg", ".MNG",  ".mng",
                    ".PCT", ".pct", ".JPEG", ".jpeg"}},
    {"Archive File", {".ZIP", ".zip", ".RAR", ".rar", ".7Z", ".7z", ".DEB", ".deb", ".GZ", ".gz", ".PKG", ".pkg",
                     ".SEA", ".sea", ".SIT", ".sit", ".SITX", ".sitx"}},
    {"Web file", {".htm", ".HTM", ".HTML", ".html", ".ASP", ".asp", ".ASPX", ".aspx", ".CSS", ".css", ".JS", ".js",
                  ".JSP", ".jsp", ".PHP", ".php", ".XHTML", ".xhtml"}},
    {"Help File", {".chm", ".CHM"}},
    {"Registry file", {".REG", ".reg"}},
    {"Sound file", {".WAV", ".wav", ".AU",  ".au",  ".MP3", ".mp3", ".M4A", ".m4a", ".MID", ".mid",
                    ".MIDI", ".midi", ".MPA", ".mpa", ".WMA", ".wma", ".AMR", ".amr", ".RA",  ".ra",
                    ".RAM", ".ram", ".M3U", ".m3u", ".IFF", ".iff", ".AIF", ".aif", ".AAC", ".aac"}},
    {"Video File", {".AVI", ".avi", ".MOV", ".mov", ".MKV", ".mkv", ".FLV", ".flv", ".ASX", ".asx",
                    ".ASF", ".asf", ".3GP", ".3gp", ".3G2", ".3g2", ".MP4", ".mp4", ".MPG", ".mpg",
                    ".SWF", ".swf", ".VOB", ".vob", ".WMV", ".wmv", ".QT",  ".qt",  ".RM",  ".rm"}},
    {"C++ file", {".CPP", ".cpp", ".C", ".c"}},
    {"Backup File", {".BAK", ".bak", ".BUP", ".bup", ".GHO", ".gho", ".OLD", ".old", ".ORI", ".ori"}},
    {"Scripting File", {".VB", ".vb", ".WS", ".ws"}},
    {"System File", {".LNK", ".lnk", ".SYS", ".sys"}},
    {"Disk File", {".ISO", ".iso", ".VCD", ".vcd"}},
    {"Database File", {".MDBX", ".mdbx", ".SQL", ".sql", ".MDB", ".mdb", ".DB", ".db"}},
    {"Java Source Code File", {".JAVA", ".java"}},
    {"Program Information File", {".PIF", ".pif"}},
    {"BitTorrent File", {".TORRENT", ".torrent"}},
    {"Perl Script File", {".PL", ".pl"}},
    {"Temporary File", {".TMP", ".tmp"}},
    {"Header file", {".H", ".h"}},
    {"Windows Installer Package File", {".MSI", ".msi"}},
    {"Rich Text Format File", {".RTF", ".rtf"}},
    {"Mail Message File", {".MSG", ".msg"}},
    {"Comma Separated Values File", {".CSV", ".csv"}},
    {"Data File", {".DAT", ".dat"}},
    {"Dynamic Link Library File", {".DLL", ".dll"}},
    {"XML File", {".XML", ".xml"}},
    {"Microsoft Works Spreadsheet File", {".WKS", ".wks"}},
    {"Text file", {".TXT", ".txt", ".LOG", ".log"}},
    {"vCard File", {".vcf", ".VCF"}},
    {"Contact File", {".contact", ".CONTACT"}},
};

}  // namespace

std::string PathExtension(std::string_view name) {
    std::size_t dot = std::string_view::npos;
    // Each dot moves the candidate; a later backslash or space cancels it until another dot. "my
    // file.txt" gives ".txt", "a.b c" and "dir.x\file" give "", "file.tar.gz" gives ".gz". A '/'
    // does not reset it.
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' || name[i] == ' ') dot = std::string_view::npos;
        else if (name[i] == '.') dot = i;
    }
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

std::string FileTypeDescription(std::string_view extension, std::string_view /*name*/) {
    // The extension goes through Trim before both the empty test and the lookup.
    const std::string trimmed = Trim(extension);
    if (trimmed.empty()) return "File";
    for (const TypeRow& row : kTypeRows) {
        for (const char* variant : row.variants) {
            if (trimmed == variant) return row.description;
        }
    }
    // Drops the first character, taken as the dot, and capitalises the rest: ".xyz" gives "XYZ
    // File", ".Doc" gives "DOC File", "." gives " File".
    return ToUpper(std::string_view(trimmed).substr(1)) + " File";
}

std::string FileTypeDescriptionOf(std::string_view name) { return FileTypeDescription(PathExtension(name), name); }

FileKind FileKindOf(std::string_view name) {
    struct KindRow {
        FileKind kind;
        std::initializer_list<std::string_view> extensions;
    };
    // Built once; rows are checked in order and the first containing the extension decides the
    // kind.
    static const KindRow kKinds[] = {
        {FileKind::Picture, {"jpg", "jpeg", "jpe", "png", "gif", "bmp", "webp", "tif", "tiff", "heic", "heif", "avif",
                             "dng", "cr2", "cr3", "nef", "arw", "orf", "rw2", "raw", "psd", "ico", "svg"}},
        {FileKind::Video, {"mp4", "m4v", "mov", "3gp", "3g2", "avi", "mkv", "webm", "wmv", "flv", "mpg", "mpeg",
                           "ts", "mts", "m2ts", "vob", "asf"}},
        {FileKind::Audio, {"mp3", "m4a", "aac", "wav", "flac", "ogg", "oga", "opus", "amr", "wma", "mid", "midi",
                           "aiff", "aif", "ape", "3ga"}},
        {FileKind::Document, {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "pps", "ppsx", "odt", "ods",
                              "odp", "txt", "rtf", "csv", "htm", "html", "xml", "epub", "md", "vcf", "json"}},
        {FileKind::Archive, {"zip", "rar", "7z", "gz", "tgz", "bz2", "xz", "zst", "tar", "deb", "apk", "pkg", "sea",
                             "sit", "sitx", "jar", "iso", "cab"}},
    };
    const auto dot = name.find_last_of('.');
    // No dot, or a dot as last character, leaves no extension and gives Other; spaces and
    // backslashes are not considered here, unlike PathExtension, so "a.b c" looks up "b c".
    if (dot == std::string_view::npos || dot + 1 >= name.size()) return FileKind::Other;
    // Lowercased so any case matches: "IMG_0001.JPG" gives Picture, "x.tar.gz" looks up "gz" and
    // gives Archive.
    const std::string extension = ToLower(std::string(name.substr(dot + 1)));
    for (const KindRow& row : kKinds)
        for (std::string_view known : row.extensions)
            if (extension == known) return row.kind;
    return FileKind::Other;
}

}  // namespace vantorell
