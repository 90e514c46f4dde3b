/*
 * Dates a carved file from its own bytes and renames it after that date. DateOfFile opens a
 * regular file and tells JPEG, HEIC or another ISO media file from its first 16 bytes. Pictures
 * get a bounded read that PictureCaptureDate searches for an Exif block, parsed with TiffReader
 * and ParseExifDate. Movies give MovieCaptureDate a reader that walks boxes down to mvhd. Every
 * date passes Plausible before it is returned, and RenameByCaptureDate tries numbered names,
 * renaming without replacing, until one is free.
 */
#include "carving/CaptureDate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "common/Text.h"

namespace vantorell {

namespace {

// JPEG metadata sits before the picture data; the Exif block of a HEIC may
// lie anywhere in the file, which is read whole up to this size.
constexpr std::size_t kJpegHeadBytes = std::size_t{256} << 10;
constexpr std::size_t kHeicReadBytes = std::size_t{64} << 20;
// Caps the boxes looked at in one level of the movie walk, so a file of many tiny boxes cannot
// keep it busy for long.
constexpr int kMaxBoxes = 4096;
// Numbered names run from none through _9999, so at most 10000 names are tried.
constexpr int kMaxNameNumber = 9999;
// Seconds from 1904-01-01 (the movie header's epoch) to 1970-01-01.
constexpr std::uint64_t kMovieEpochOffset = 2082844800;

// Rejects years outside 1990 to 2100 and out-of-range fields, including the -1 ParseExifDate gives
// for a non-digit; second 60 allows a leap second.
bool Plausible(const CaptureDate& d) {
    return d.year >= 1990 && d.year <= 2100 && d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31 &&
           d.hour >= 0 && d.hour <= 23 && d.minute >= 0 && d.minute <= 59 && d.second >= 0 && d.second <= 60;
}

// "2024:05:04 10:15:00"
std::optional<CaptureDate> ParseExifDate(std::span<const std::uint8_t> text) {
    // Only the digit runs are read; the separators at positions 4, 7, 10, 13 and 16 are not
    // checked.
    if (text.size() < 19) return std::nullopt;
    // Gives -1 at the first character that is not a digit, so a damaged field becomes a value
    // Plausible rejects.
    const auto number = [&](std::size_t at, std::size_t digits) {
        int value = 0;
        for (std::size_t i = at; i < at + digits; ++i) {
            if (text[i] < '0' || text[i] > '9') return -1;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    // "2024:05:04 10:15:00" gives 2024 from 0-3, 5 from 5-6, 4 from 8-9, then 10, 15 and 0.
    CaptureDate d{number(0, 4), number(5, 2), number(8, 2), number(11, 2), number(14, 2), number(17, 2)};
    if (!Plausible(d)) return std::nullopt;
    return d;
}

// Reads a TIFF block in the byte order its header names; every read goes through bytes(), so an
// offset outside the block fails instead of reading past it.
class TiffReader {
public:
    explicit TiffReader(std::span<const std::uint8_t> data) : data_(data) {}

    // Expects "II" (little-endian) or "MM" (big-endian), then 42 in that order, then the first
    // IFD's offset, counted from the block's start.
    bool header(std::uint32_t& firstIfd) {
        if (data_.size() < 8) return false;
        if (data_[0] == 'I' && data_[1] == 'I') big_ = false;
        else if (data_[0] == 'M' && data_[1] == 'M') big_ = true;
        else return false;
        std::uint16_t magic = 0;
        return u16(2, magic) && magic == 42 && u32(4, firstIfd);
    }

    // The value offset (or the value itself, for 4 bytes or fewer) and count of a tag of an IFD.
    bool find(std::uint32_t ifd, std::uint16_t tag, std::uint32_t& count, std::uint32_t& value) {
        // An IFD is a 16-bit entry count followed by 12-byte entries: tag at +0, type at +2, count
        // at +4, value or value offset at +8.
        std::uint16_t entries = 0;
        if (!u16(ifd, entries)) return false;
        for (std::uint32_t i = 0; i < entries; ++i) {
            // Example: an IFD at offset 8 has its fourth entry (i = 3) at 8 + 2 + 36 = 46; 64-bit
            // arithmetic keeps a huge offset from wrapping.
            const std::uint64_t at = std::uint64_t{ifd} + 2 + std::uint64_t{i} * 12;
            std::uint16_t entryTag = 0;
            if (!u16(at, entryTag)) return false;
            if (entryTag != tag) continue;
            return u32(at + 4, count) && u32(at + 8, value);
        }
        return false;
    }

    std::span<const std::uint8_t> bytes(std::uint64_t at, std::uint64_t count) const {
        // Compares count with the room left after at, so at + count is never computed and cannot
        // overflow; an empty span means out of bounds.
        if (at > data_.size() || count > data_.size() - at) return {};
        return data_.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(count));
    }

private:
    bool u16(std::uint64_t at, std::uint16_t& out) const {
        const auto b = bytes(at, 2);
        if (b.empty()) return false;
        out = big_ ? static_cast<std::uint16_t>(b[0] << 8 | b[1]) : static_cast<std::uint16_t>(b[1] << 8 | b[0]);
        return true;
    }
    bool u32(std::uint64_t at, std::uint32_t& out) const {
        const auto b = bytes(at, 4);
        if (b.empty()) return false;
        out = big_ ? (std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3])
                   : (std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[1]} << 8 | b[0]);
        return true;
    }

    std::span<const std::uint8_t> data_;
    bool big_ = false;
};

std::uint32_t BigEndian32(const std::uint8_t* b) {
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

std::uint64_t BigEndian64(const std::uint8_t* b) {
    return std::uint64_t{BigEndian32(b)} << 32 | BigEndian32(b + 4);
}

// True when "Exif\0\0" and a TIFF byte-order mark with 42 start at `at`; the ten bytes needed are
// checked to fit first.
bool IsExifStart(std::span<const std::uint8_t> bytes, std::size_t at) {
    static constexpr std::array<std::uint8_t, 6> kExif = {'E', 'x', 'i', 'f', 0, 0};
    if (at + 10 > bytes.size() || !std::equal(kExif.begin(), kExif.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at)))
        return false;
    const std::uint8_t* t = bytes.data() + at + 6;
    return (t[0] == 'I' && t[1] == 'I' && t[2] == 42 && t[3] == 0) || (t[0] == 'M' && t[1] == 'M' && t[2] == 0 && t[3] == 42);
}

enum class MediaKind { None, Jpeg, Heic, Movie };

MediaKind KindOfStart(std::span<const std::uint8_t> head) {
    if (head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return MediaKind::Jpeg;
    // An ISO base media file starts with a box size and then "ftyp"; the brand at byte 8 tells
    // pictures from movies.
    if (head.size() < 12 || std::string_view(reinterpret_cast<const char*>(head.data()) + 4, 4) != "ftyp")
        return MediaKind::None;
    const std::string_view brand(reinterpret_cast<const char*>(head.data()) + 8, 4);
    for (std::string_view picture : {"heic", "heix", "heim", "heis", "mif1", "msf1", "avif"})
        if (brand == picture) return MediaKind::Heic;
    // Any other brand is taken as a movie, so MovieCaptureDate looks for an mvhd box.
    return MediaKind::Movie;
}

struct DatedFile {
    CaptureDate date;
    bool video = false;
};

std::optional<DatedFile> DateOfFile(const std::string& path) {
    // O_NOFOLLOW refuses a symbolic link as the last component; the descriptor is closed on every
    // path by the one close below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<DatedFile> dated;
    // Retries after EINTR and after short reads; end of file or an error stops it, returning how
    // many bytes arrived.
    const auto readAt = [fd](std::uint64_t offset, std::uint8_t* into, std::size_t bytes) -> std::size_t {
        std::size_t done = 0;
        while (done < bytes) {
            const ssize_t got = ::pread(fd, into + done, bytes - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        return done;
    };
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        const auto size = static_cast<std::uint64_t>(info.st_size);
        std::array<std::uint8_t, 16> head{};
        const std::size_t headBytes = readAt(0, head.data(), head.size());
        const MediaKind kind = KindOfStart(std::span<const std::uint8_t>(head.data(), headBytes));
        if (kind == MediaKind::Jpeg || kind == MediaKind::Heic) {
            std::vector<std::uint8_t> bytes(
                static_cast<std::size_t>(std::min<std::uint64_t>(size, kind == MediaKind::Jpeg ? kJpegHeadBytes : kHeicReadBytes)));
            // Shrinks the buffer to what was actually read, so no unfilled zeros are searched.
            bytes.resize(readAt(0, bytes.data(), bytes.size()));
            if (auto date = PictureCaptureDate(bytes)) dated = DatedFile{*date, false};
        } else if (kind == MediaKind::Movie) {
            // readAt converts to a ByteReader, so the movie is read box by box instead of whole.
            if (auto date = MovieCaptureDate(readAt, size)) dated = DatedFile{*date, true};
        }
    }
    ::close(fd);
    return dated;
}

// Renames without replacing: false with errno EEXIST when the name is taken.
bool RenameNoReplace(const std::string& from, const std::string& to) {
    // RENAME_NOREPLACE makes checking for a taken name and renaming one step.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Only EINVAL and ENOSYS mean the flag is unsupported; any other failure is returned with its
    // errno.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: look first (the folder is the carving's own).
    struct stat taken {};
    // lstat does not follow links, so a symbolic link at the target name counts as taken.
    if (::lstat(to.c_str(), &taken) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

std::optional<CaptureDate> ExifDateTimeOriginal(std::span<const std::uint8_t> tiff) {
    TiffReader reader(tiff);
    std::uint32_t ifd0 = 0, count = 0, exifIfd = 0;
    // Tag 0x8769 of the first IFD holds the offset of the Exif IFD, relative to the start of
    // `tiff`.
    if (!reader.header(ifd0) || !reader.find(ifd0, 0x8769, count, exifIfd)) return std::nullopt;
    // DateTimeOriginal, else DateTimeDigitized.
    for (const std::uint16_t tag : {std::uint16_t{0x9003}, std::uint16_t{0x9004}}) {
        std::uint32_t offset = 0;
        // A date is 19 characters plus its NUL, more than 4 bytes, so the entry's value is an
        // offset to the text.
        if (!reader.find(exifIfd, tag, count, offset) || count < 19) continue;
        if (auto date = ParseExifDate(reader.bytes(offset, 19))) return date;
    }
    return std::nullopt;
}

std::optional<CaptureDate> PictureCaptureDate(std::span<const std::uint8_t> bytes) {
    if (KindOfStart(bytes) == MediaKind::Jpeg) {
        // The segments before the scan: APP1 "Exif\0\0" holds the TIFF block.
        std::size_t at = 2;
        // Running out of bytes, or a non-FF byte where a marker should be, ends the walk with no
        // date.
        while (at + 4 <= bytes.size() && bytes[at] == 0xFF) {
            const std::uint8_t marker = bytes[at + 1];
            if (marker == 0xFF) {
                ++at;
                continue;
            }
            if (marker == 0xDA || marker == 0xD9) break;
            // RST0-RST7 and TEM have no length field, only their two marker bytes.
            if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
                at += 2;
                continue;
            }
            // The length counts its own two bytes but not the marker, so a segment takes 2 +
            // length bytes; length 0x0100 at 2 puts the next marker at 260.
            const std::size_t length = std::size_t{bytes[at + 2]} << 8 | bytes[at + 3];
            if (length < 2) break;
            // The TIFF block starts after marker (2), length (2) and "Exif\0\0" (6), at at + 10.
            if (marker == 0xE1 && IsExifStart(bytes, at + 4)) {
                // Clamped to the bytes given, since the buffer may cut the segment short.
                const std::size_t end = std::min(bytes.size(), at + 2 + length);
                if (end > at + 10)
                    if (auto date = ExifDateTimeOriginal(bytes.subspan(at + 10, end - (at + 10)))) return date;
            }
            at += 2 + length;
        }
        return std::nullopt;
    }
    // A HEIC keeps its Exif as an item of its own ("Exif\0\0" and the TIFF
    // block) wherever the file puts it.
    for (std::size_t at = 0; at + 10 <= bytes.size(); ++at) {
        // The first-byte test skips the full comparison at most positions; the first Exif item
        // giving a date wins.
        if (bytes[at] != 'E' || !IsExifStart(bytes, at)) continue;
        if (auto date = ExifDateTimeOriginal(bytes.subspan(at + 6))) return date;
    }
    return std::nullopt;
}

std::optional<CaptureDate> MovieCaptureDate(const ByteReader& read, std::uint64_t fileSize) {
    // Boxes: 32-bit size and type, a 64-bit size when the first is 1, to the
    // end of the parent when it is 0.
    const auto walk = [&](std::uint64_t from, std::uint64_t to, std::string_view wanted,
                          std::uint64_t& bodyStart, std::uint64_t& bodyEnd) {
        std::uint64_t at = from;
        // Walks only one level between from and to, returning the body of the first box of type
        // `wanted`.
        for (int boxes = 0; boxes < kMaxBoxes && at + 8 <= to; ++boxes) {
            std::array<std::uint8_t, 16> header{};
            // Sixteen bytes are asked for so a 64-bit size can follow; fewer than 8 means no whole
            // header.
            if (read(at, header.data(), 16) < 8) return false;
            std::uint64_t size = BigEndian32(header.data());
            std::uint64_t headerBytes = 8;
            if (size == 1) {
                if (at + 16 > to) return false;
                size = BigEndian64(header.data() + 8);
                headerBytes = 16;
            } else if (size == 0) {
                size = to - at;
            }
            // A size below the header would not move `at` forward, and one past `to` would leave
            // the parent; either ends the walk.
            if (size < headerBytes || size > to - at) return false;
            if (std::string_view(reinterpret_cast<const char*>(header.data()) + 4, 4) == wanted) {
                bodyStart = at + headerBytes;
                bodyEnd = at + size;
                return true;
            }
            at += size;
        }
        return false;
    };
    std::uint64_t moovStart = 0, moovEnd = 0, mvhdStart = 0, mvhdEnd = 0;
    // The movie header is looked for only directly inside a top-level moov box.
    if (!walk(0, fileSize, "moov", moovStart, moovEnd) || !walk(moovStart, moovEnd, "mvhd", mvhdStart, mvhdEnd))
        return std::nullopt;
    std::array<std::uint8_t, 12> body{};
    // Version and flags take 4 bytes, then the creation time: 32 bits in version 0, 64 in version
    // 1, so at most 12 bytes are needed.
    const std::size_t got = read(mvhdStart, body.data(), static_cast<std::size_t>(std::min<std::uint64_t>(12, mvhdEnd - mvhdStart)));
    if (got < 8) return std::nullopt;
    std::uint64_t created = 0;
    // Example: version 0 with 2082844801 gives one second after 1970, a year Plausible then
    // rejects.
    if (body[0] == 0) created = BigEndian32(body.data() + 4);
    else if (body[0] == 1 && got >= 12) created = BigEndian64(body.data() + 4);
    else return std::nullopt;
    if (created <= kMovieEpochOffset) return std::nullopt;  // unset (0) or before 1970
    const auto seconds = static_cast<std::time_t>(created - kMovieEpochOffset);
    std::tm local{};
    // Converted to this machine's local time; a failed conversion gives no date.
    if (!::localtime_r(&seconds, &local)) return std::nullopt;
    CaptureDate d{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
    if (!Plausible(d)) return std::nullopt;
    return d;
}

std::optional<CaptureDate> FileCaptureDate(const std::string& path) {
    const auto dated = DateOfFile(path);
    if (!dated) return std::nullopt;
    return dated->date;
}

std::string CaptureDateStem(const CaptureDate& d, bool video) {
    return Format("%s_%04d%02d%02d_%02d%02d%02d", video ? "VID" : "IMG", d.year, d.month, d.day, d.hour, d.minute,
                  d.second);
}

std::optional<std::string> RenameByCaptureDate(const std::string& path) {
    const auto dated = DateOfFile(path);
    if (!dated) return std::nullopt;
    // The folder keeps its trailing slash and is empty for a bare name, so folder plus the new
    // name stays in the same place.
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The dot is looked for in the name only, so a folder's dot is never taken as the extension; a
    // name without one gets none.
    const auto dot = name.find_last_of('.');
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    const std::string stem = CaptureDateStem(dated->date, dated->video);
    // Example: "/out/f00012.jpg" dated 2024-05-04 10:15:00 tries "/out/IMG_20240504_101500.jpg",
    // then "_1", "_2" and so on while each is taken.
    for (int number = 0; number <= kMaxNameNumber; ++number) {
        // Built by appending (GCC 12 sees a false overlap in "_" + text).
        std::string candidate = folder;
        candidate += stem;
        if (number) {
            candidate += '_';
            candidate += std::to_string(number);
        }
        candidate += extension;
        // The file already has this name: it is kept and returned as is.
        if (candidate == path) return path;
        if (RenameNoReplace(path, candidate)) return candidate;
        // Only a taken name moves on to the next number; any other failure ends the renaming.
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace vantorell
