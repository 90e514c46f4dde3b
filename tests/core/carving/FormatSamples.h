#pragma once
// Small valid files of the formats the carving passes know the end of, written
// by the tests themselves (their structure is all that carving reads), and
// JPEGs from cjpeg when it is installed.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/Crc32.h"
#include "support/TestSupport.h"

namespace vantorell::samples {

using Bytes = std::vector<std::uint8_t>;

inline void Put(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }
inline void Put(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
inline void Be(Bytes& out, std::uint64_t v, int bytes) {
    for (int s = (bytes - 1) * 8; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
inline void Le(Bytes& out, std::uint64_t v, int bytes) {
    for (int s = 0; s < bytes * 8; s += 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

inline Bytes Noise(std::mt19937& random, std::size_t size, bool noFF = false) {
    Bytes out(size);
    for (auto& b : out) {
        b = static_cast<std::uint8_t>(random());
        if (noFF && b == 0xFF) b = 0x7F;
    }
    return out;
}

// A JPEG from cjpeg when present, else one put together segment by segment
// (tables, frame, scan of stuffed noise, end of image).
inline Bytes Jpeg(std::mt19937& random, int width, int height) {
    if (vantorell::test::HaveTool("cjpeg")) {
        vantorell::test::TempDir dir;
        const auto ppm = dir / "p.ppm";
        {
            std::ofstream out(ppm, std::ios::binary);
            out << "P6\n" << width << ' ' << height << "\n255\n";
            const Bytes pixels = Noise(random, static_cast<std::size_t>(width) * height * 3);
            out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
        }
        if (vantorell::test::Shell("cjpeg -quality 85 " + vantorell::test::Quote(ppm.string()) + " > " +
                                   vantorell::test::Quote((dir / "p.jpg").string())) == 0)
            return vantorell::test::ReadFileBytes(dir / "p.jpg");
    }
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
    Put(jpeg, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
    jpeg.insert(jpeg.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});
    Put(jpeg, Noise(random, 64, true));
    jpeg.insert(jpeg.end(), {0xFF, 0xC0, 0x00, 0x0B, 0x08});
    Be(jpeg, static_cast<std::uint64_t>(height), 2);
    Be(jpeg, static_cast<std::uint64_t>(width), 2);
    jpeg.insert(jpeg.end(), {0x01, 0x01, 0x11, 0x00});
    jpeg.insert(jpeg.end(), {0xFF, 0xC4, 0x00, 0x14, 0x00});
    Put(jpeg, Bytes(16, 0));
    jpeg[jpeg.size() - 16] = 1;
    jpeg.push_back(0);
    jpeg.insert(jpeg.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height / 4; ++i) {
        const auto b = static_cast<std::uint8_t>(random());
        jpeg.push_back(b);
        if (b == 0xFF) jpeg.push_back(0x00);
    }
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    return jpeg;
}

// A camera picture: an Exif segment right after the start that holds a
// thumbnail JPEG of its own (with its own end-of-image marker).
inline Bytes JpegWithThumbnail(std::mt19937& random) {
    const Bytes main = Jpeg(random, 640, 480);
    const Bytes thumb = Jpeg(random, 160, 120);
    Bytes exif;
    Put(exif, std::string("Exif\0\0", 6));
    // A little-endian TIFF header whose IFD1 points at the thumbnail.
    Put(exif, std::string("II*\0", 4));
    Le(exif, 8, 4);
    Le(exif, 0, 2);  // IFD0: no entries
    Le(exif, 14, 4); // next IFD at 14
    Le(exif, 2, 2);  // IFD1: two entries
    Le(exif, 0x0201, 2), Le(exif, 4, 2), Le(exif, 1, 4), Le(exif, 8 + 2 + 4 + 2 + 24 + 4, 4);
    Le(exif, 0x0202, 2), Le(exif, 4, 2), Le(exif, 1, 4), Le(exif, thumb.size(), 4);
    Le(exif, 0, 4);
    Put(exif, thumb);
    Bytes out = {0xFF, 0xD8, 0xFF, 0xE1};
    Be(out, exif.size() + 2, 2);
    Put(out, exif);
    out.insert(out.end(), main.begin() + 2, main.end());
    return out;
}

inline void PngChunk(Bytes& png, const char* type, const Bytes& data) {
    Be(png, data.size(), 4);
    Bytes body(type, type + 4);
    Put(body, data);
    Put(png, body);
    Be(png, Crc32(body.data(), body.size()), 4);
}

// A PNG of noise (8-bit grey, stored deflate blocks).
inline Bytes Png(std::mt19937& random, std::uint32_t width, std::uint32_t height) {
    Bytes raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        Put(raw, Noise(random, width));
    }
    Bytes z = {0x78, 0x01};
    for (std::size_t at = 0; at < raw.size(); at += 65535) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        z.push_back(at + n == raw.size() ? 1 : 0);
        Le(z, n, 2);
        Le(z, ~n & 0xFFFF, 2);
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    std::uint32_t a = 1, b = 0;
    for (auto byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    Be(z, (b << 16) | a, 4);
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes header;
    Be(header, width, 4);
    Be(header, height, 4);
    header.insert(header.end(), {8, 0, 0, 0, 0});
    PngChunk(png, "IHDR", header);
    PngChunk(png, "tEXt", Bytes{'C', 0, 'x'});
    PngChunk(png, "IDAT", z);
    PngChunk(png, "IEND", {});
    return png;
}

inline Bytes Gif(std::mt19937& random) {
    Bytes gif;
    Put(gif, "GIF89a");
    Le(gif, 64, 2), Le(gif, 48, 2);
    gif.insert(gif.end(), {0x81, 0, 0});
    Put(gif, Noise(random, 12));  // global colour table, 4 colours
    gif.insert(gif.end(), {0x21, 0xF9, 4, 0, 0, 0, 0, 0});  // graphic control
    gif.push_back(0x2C);
    Le(gif, 0, 2), Le(gif, 0, 2), Le(gif, 64, 2), Le(gif, 48, 2);
    gif.push_back(0);
    gif.push_back(2);  // LZW minimum code size
    for (int block = 0; block < 9; ++block) {
        gif.push_back(255);
        Put(gif, Noise(random, 255));
    }
    gif.push_back(40);
    Put(gif, Noise(random, 40));
    gif.push_back(0);
    gif.push_back(0x3B);
    return gif;
}

inline void Box(Bytes& out, const char* type, const Bytes& body) {
    Be(out, body.size() + 8, 4);
    Put(out, std::string(type, 4));
    Put(out, body);
}

// An MP4 (brand isom) or a QuickTime movie (brand "qt  ", a wide box, the
// movie box last).
inline Bytes Movie(std::mt19937& random, bool quickTime) {
    Bytes out, ftyp;
    Put(ftyp, quickTime ? std::string("qt  \0\0\0\0qt  ", 12) : std::string("isom\0\0\2\0isomiso2mp41", 20));
    Box(out, "ftyp", ftyp);
    Bytes mvhd(100, 0);
    Bytes moov;
    Box(moov, "mvhd", mvhd);
    if (quickTime) {
        Box(out, "wide", {});
        Box(out, "mdat", Noise(random, 70000));
        Box(out, "moov", moov);
    } else {
        Box(out, "moov", moov);
        Box(out, "free", Bytes(20, 0));
        Box(out, "mdat", Noise(random, 98000));
    }
    return out;
}

inline Bytes Riff(const char* form, const Bytes& body) {
    Bytes out;
    Put(out, "RIFF");
    Le(out, body.size() + 4, 4);
    Put(out, std::string(form, 4));
    Put(out, body);
    return out;
}

inline void RiffChunk(Bytes& out, const char* id, const Bytes& body) {
    Put(out, std::string(id, 4));
    Le(out, body.size(), 4);
    Put(out, body);
    if (body.size() % 2) out.push_back(0);
}

inline Bytes Avi(std::mt19937& random) {
    Bytes hdrl, movi, body;
    Put(hdrl, "hdrl");
    RiffChunk(hdrl, "avih", Bytes(56, 0));
    Put(movi, "movi");
    for (int frame = 0; frame < 5; ++frame) RiffChunk(movi, "00dc", Noise(random, 3001 + frame));
    RiffChunk(body, "LIST", hdrl);
    RiffChunk(body, "LIST", movi);
    RiffChunk(body, "idx1", Bytes(80, 0));
    return Riff("AVI ", body);
}

inline Bytes Wav(std::mt19937& random) {
    Bytes fmt, body;
    Le(fmt, 1, 2), Le(fmt, 1, 2), Le(fmt, 8000, 4), Le(fmt, 16000, 4), Le(fmt, 2, 2), Le(fmt, 16, 2);
    RiffChunk(body, "fmt ", fmt);
    RiffChunk(body, "data", Noise(random, 24000));
    return Riff("WAVE", body);
}

// ID3v2 tag, MPEG-1 layer III frames at 128 kbit/s, 44.1 kHz, an ID3v1 tag.
inline Bytes Mp3(std::mt19937& random) {
    Bytes out;
    Put(out, "ID3");
    out.insert(out.end(), {3, 0, 0, 0, 0, 0x01, 0x10});  // size 0x90 = 144
    Put(out, "TIT2");
    Be(out, 134, 4);
    out.insert(out.end(), {0, 0, 0});
    Put(out, std::string(133, 'a'));
    for (int frame = 0; frame < 40; ++frame) {
        const bool padded = frame % 3 == 1;
        out.insert(out.end(), {0xFF, 0xFB, static_cast<std::uint8_t>(0x90 | (padded ? 2 : 0)), 0x64});
        Put(out, Noise(random, padded ? 414 : 413));
    }
    Put(out, "TAG");
    Put(out, std::string(125, ' '));
    return out;
}

inline std::uint8_t Crc8(const Bytes& data, std::size_t from) {
    std::uint8_t crc = 0;
    for (std::size_t i = from; i < data.size(); ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

inline std::uint16_t Crc16(const Bytes& data, std::size_t from) {
    std::uint16_t crc = 0;
    for (std::size_t i = from; i < data.size(); ++i) {
        crc ^= static_cast<std::uint16_t>(data[i] << 8);
        for (int k = 0; k < 8; ++k) crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

// A mono 16-bit FLAC stream of verbatim frames: two of 4,096 samples and a
// last one of 1,000, a padding block after the stream information.
inline Bytes Flac(std::mt19937& random) {
    Bytes out;
    Put(out, "fLaC");
    out.insert(out.end(), {0x00, 0x00, 0x00, 34});
    // Block sizes; the smallest and largest frame (as encoders write them).
    Be(out, 4096, 2), Be(out, 4096, 2), Be(out, 2011, 3), Be(out, 8201, 3);
    const std::uint64_t total = 4096 * 2 + 1000;
    // 20 bits of sample rate, 3 of channels - 1, 5 of bits - 1, 36 of samples.
    const std::uint64_t packed = (std::uint64_t{44100} << 44) | (std::uint64_t{0} << 41) | (std::uint64_t{15} << 36) | total;
    Be(out, packed, 8);
    Put(out, Bytes(16, 0));  // MD5
    out.insert(out.end(), {0x81, 0x00, 0x00, 16});
    Put(out, Bytes(16, 0));
    for (int frame = 0; frame < 3; ++frame) {
        const std::size_t start = out.size();
        const bool last = frame == 2;
        out.insert(out.end(), {0xFF, 0xF8, static_cast<std::uint8_t>(((last ? 7 : 12) << 4) | 9), 0x08,
                               static_cast<std::uint8_t>(frame)});
        if (last) Be(out, 999, 2);
        out.push_back(Crc8(out, start));
        out.push_back(0x02);  // verbatim subframe
        Put(out, Noise(random, (last ? 1000 : 4096) * 2));
        Be(out, Crc16(out, start), 2);
    }
    return out;
}

// A PDF saved twice (an incremental update: two "%%EOF").
inline Bytes Pdf(std::mt19937& random) {
    Bytes out;
    Put(out, "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n2 0 obj\n<< /Length 3000 >>\nstream\n");
    Put(out, Noise(random, 3000));
    Put(out, "\nendstream\nendobj\nxref\n0 3\ntrailer\n<< /Root 1 0 R >>\nstartxref\n9\n%%EOF\n");
    Put(out, "3 0 obj\n<< /Type /Page >>\nendobj\nxref\n3 1\ntrailer\n<< /Root 1 0 R /Prev 9 >>\nstartxref\n99\n%%EOF\r\n");
    return out;
}

// A ZIP of stored entries with a comment; the first entry's name decides
// what it is ("[Content_Types].xml": an Office document).
inline Bytes ZipOf(const std::vector<std::pair<std::string, Bytes>>& entries, const std::string& comment) {
    Bytes out, central;
    for (const auto& [name, data] : entries) {
        const std::uint32_t crc = Crc32(data.data(), data.size());
        const std::size_t offset = out.size();
        Put(out, "PK\x03\x04");
        Le(out, 20, 2), Le(out, 0, 2), Le(out, 0, 2), Le(out, 0, 2), Le(out, 0, 2);
        Le(out, crc, 4), Le(out, data.size(), 4), Le(out, data.size(), 4);
        Le(out, name.size(), 2), Le(out, 0, 2);
        Put(out, name);
        Put(out, data);
        Put(central, "PK\x01\x02");
        Le(central, 20, 2), Le(central, 20, 2), Le(central, 0, 2), Le(central, 0, 2), Le(central, 0, 2), Le(central, 0, 2);
        Le(central, crc, 4), Le(central, data.size(), 4), Le(central, data.size(), 4);
        Le(central, name.size(), 2), Le(central, 0, 2), Le(central, 0, 2), Le(central, 0, 2), Le(central, 0, 2);
        Le(central, 0, 4), Le(central, offset, 4);
        Put(central, name);
    }
    const std::size_t centralAt = out.size();
    Put(out, central);
    Put(out, "PK\x05\x06");
    Le(out, 0, 2), Le(out, 0, 2), Le(out, entries.size(), 2), Le(out, entries.size(), 2);
    Le(out, central.size(), 4), Le(out, centralAt, 4), Le(out, comment.size(), 2);
    Put(out, comment);
    return out;
}

inline Bytes Zip(std::mt19937& random, const std::vector<std::string>& names, const std::string& comment) {
    std::vector<std::pair<std::string, Bytes>> entries;
    for (const auto& name : names) entries.emplace_back(name, Noise(random, 700 + name.size() * 13));
    return ZipOf(entries, comment);
}

// A RAR 5 archive: main header, one file block with its data, end block.
inline Bytes Rar5(std::mt19937& random) {
    Bytes out;
    Put(out, std::string("Rar!\x1A\x07\x01\x00", 8));
    auto block = [&](const Bytes& fields, const Bytes& data) {
        Bytes sized;
        sized.push_back(static_cast<std::uint8_t>(fields.size()));  // under 128: one byte
        Put(sized, fields);
        Le(out, Crc32(sized.data(), sized.size()), 4);
        Put(out, sized);
        Put(out, data);
    };
    block({0x01, 0x00, 0x00}, {});                      // main archive header
    const Bytes data = Noise(random, 3000);
    block({0x02, 0x02, 0xB8, 0x17, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 'a'}, data);  // file, 3,000 bytes of data
    block({0x05, 0x00, 0x00}, {});                      // end of archive
    return out;
}

}  // namespace vantorell::samples
