// Writes the files of the sample card: photographs and video frames as PPM
// (turned into JPEG by cjpeg), screenshots as PNG, text notes, a one-page
// PDF, a ZIP archive, a voice recording (WAV) and an MP4 container. Everything comes
// from a fixed pseudo-random sequence, so every run writes the same bytes.
//
//   vantorell-make-samples pictures OUTDIR   all sample files into OUTDIR
//   vantorell-make-samples exif IN.jpg OUT.jpg ["YYYY:MM:DD HH:MM:SS"]
//                                            adds an Exif segment after SOI,
//                                            as phone cameras write them
//                                            (with the date it was taken)
//   vantorell-make-samples avi OUT.avi WIDTH HEIGHT FRAME.jpg...
//                                            a Motion-JPEG video of the frames
#include <array>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <zlib.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Random {
    std::uint32_t state;
    std::uint32_t next() {
        // Arithmetic wraps modulo 2^32; only the top 24 bits are returned because the low bits of
        // this kind of generator repeat with short periods.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

struct Image {
    int width = 0;
    int height = 0;
    Bytes rgb;  // width * height * 3
    void set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        // Coordinates outside the image are silently ignored.
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        // Pixels are stored row by row, three bytes each in red, green, blue order.
        auto* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        p[0] = r;
        p[1] = g;
        p[2] = b;
    }
};

// Values below 0 become 0 and above 255 become 255; the rest lose their fraction.
std::uint8_t Clamp(double v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// A landscape-like photograph: sky gradient, hills, a sun and film grain.
Image Photograph(int width, int height, std::uint32_t seed) {
    Image image{width, height, Bytes(static_cast<std::size_t>(width) * height * 3)};
    Random random{seed};
    // random % 60 gives 0 to 59, so the sun's centre lies between 0.2 and 0.79 of the width, and
    // below it between 0.15 and 0.34 of the height.
    const double sunX = width * (0.2 + (random.next() % 60) / 100.0);
    const double sunY = height * (0.15 + (random.next() % 20) / 100.0);
    // The phase runs from 0 to 6.27, close to one full turn in radians, and shifts the hills left
    // or right.
    const double phase = (random.next() % 628) / 100.0;
    const double hue = (random.next() % 100) / 100.0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The sine swings the horizon between 0.45 and 0.65 of the height across the picture.
            const double horizon = height * (0.55 + 0.1 * std::sin(x * 6.0 / width + phase));
            double r, g, b;
            if (y < horizon) {
                // t grows from 0 at the top to just under 1 at the horizon, so the sky goes from
                // (90 + 40 hue, 140, 230) towards (210 + 40 hue, 220, 190).
                const double t = y / horizon;
                r = 90 + 120 * t + 40 * hue;
                g = 140 + 80 * t;
                b = 230 - 40 * t;
            } else {
                // Adding 1 to the divisor keeps t below 1 on the bottom row.
                const double t = (y - horizon) / (height - horizon + 1);
                r = 40 + 60 * t + 30 * std::sin(x * 0.05);
                g = 120 - 40 * t + 20 * std::sin(y * 0.07);
                b = 40 + 20 * hue;
            }
            const double d = std::hypot(x - sunX, y - sunY);
            // Pixels within 8% of the height from the sun's centre are overwritten with one flat
            // colour before the grain is added.
            if (d < height * 0.08) r = 255, g = 230, b = 120;
            // One draw per pixel gives grain from -10 to +10; since draws happen in pixel order,
            // the same seed and size always give the same image.
            const double grain = static_cast<double>(random.next() % 21) - 10;
            image.set(x, y, Clamp(r + grain), Clamp(g + grain), Clamp(b + grain));
        }
    }
    return image;
}

// A phone screenshot: a status bar, a title bar and rows of list items.
Image Screenshot(int width, int height, std::uint32_t seed) {
    // Every byte starts at 250, so pixels matched by no branch below stay a light grey background.
    Image image{width, height, Bytes(static_cast<std::size_t>(width) * height * 3, 250)};
    Random random{seed};
    const std::uint8_t accentR = static_cast<std::uint8_t>(random.next() % 200);
    const std::uint8_t accentG = static_cast<std::uint8_t>(random.next() % 200);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rows 0 to 23 form the status bar and 24 to 79 the title bar; after that each 60-row
            // item begins with a 2-row divider and holds a dark bar in its rows 16 to 27, whose
            // right bound is drawn anew for each pixel tested.
            if (y < 24) image.set(x, y, 20, 20, 20);
            else if (y < 80) image.set(x, y, accentR, accentG, 180);
            else if ((y - 80) % 60 < 2) image.set(x, y, 220, 220, 220);
            else if ((y - 80) % 60 > 15 && (y - 80) % 60 < 28 && x > 20 && x < 20 + static_cast<int>(random.next() % 200 + 60))
                image.set(x, y, 60, 60, 60);
        }
    return image;
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The stream state after writing is false when the file could not be opened or written.
    return static_cast<bool>(out);
}

bool WriteText(const std::string& path, const std::string& text) { return WriteFile(path, Bytes(text.begin(), text.end())); }

Bytes Ppm(const Image& image) {
    // Binary PPM: the P6 magic, width and height, the maximum sample value 255, then the raw RGB
    // bytes.
    const std::string header = "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    Bytes bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), image.rgb.begin(), image.rgb.end());
    return bytes;
}

// zlib's CRC-32 of the bytes from `from` on.
std::uint32_t Crc32(const Bytes& bytes, std::size_t from) {
    // Starting crc32_z from 0 gives the standard CRC-32 used by both PNG and ZIP.
    return static_cast<std::uint32_t>(crc32_z(0, bytes.data() + from, bytes.size() - from));
}

void PutBig32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void PngChunk(Bytes& png, const char* type, const Bytes& data) {
    PutBig32(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    // The CRC covers the chunk type and data but not the length, which is why start is taken after
    // the length is written.
    PutBig32(png, Crc32(png, start));
}

// A PNG with stored (uncompressed) deflate blocks: valid for every decoder and
// needs no compression library.
Bytes Png(const Image& image) {
    Bytes raw;
    for (int y = 0; y < image.height; ++y) {
        // Each scanline needs a filter type byte before its pixels, so a row of width w takes 1 +
        // 3w bytes.
        raw.push_back(0);  // filter: none
        const auto* row = &image.rgb[static_cast<std::size_t>(y) * image.width * 3];
        raw.insert(raw.end(), row, row + image.width * 3);
    }
    // The two-byte zlib stream header; the deflate data that follows uses only stored blocks.
    Bytes zlib = {0x78, 0x01};
    // A stored block carries at most 65535 bytes; the raw.empty() test lets an empty image still
    // emit one final empty block. A 270 by 480 screenshot gives 480 * 811 = 389280 bytes: five
    // full blocks and a last one of 61605.
    for (std::size_t at = 0; at < raw.size() || raw.empty();) {
        const std::size_t length = std::min<std::size_t>(65535, raw.size() - at);
        const bool last = at + length == raw.size();
        // 1 sets the final-block bit, type bits 0 mean stored, and the rest of the byte is the
        // padding a stored block needs.
        zlib.push_back(last ? 1 : 0);
        zlib.push_back(static_cast<std::uint8_t>(length));
        zlib.push_back(static_cast<std::uint8_t>(length >> 8));
        // LEN is followed by NLEN, its ones' complement, both little-endian, as deflate's stored
        // blocks require.
        zlib.push_back(static_cast<std::uint8_t>(~length));
        zlib.push_back(static_cast<std::uint8_t>(~length >> 8));
        zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                    raw.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
        if (last) break;
    }
    // The zlib stream ends with the Adler-32 checksum of the uncompressed data, written
    // big-endian.
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    PutBig32(zlib, (b << 16) | a);

    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    PutBig32(header, static_cast<std::uint32_t>(image.width));
    PutBig32(header, static_cast<std::uint32_t>(image.height));
    // Colour type 2 is truecolour RGB; the three zeros select the standard compression, filter
    // method and no interlacing.
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
    PngChunk(png, "IHDR", header);
    PngChunk(png, "IDAT", zlib);
    PngChunk(png, "IEND", {});
    return png;
}

// A one-page PDF with a correct cross-reference table.
std::string Pdf(const std::string& line) {
    // Objects are numbered from 1 by their position, matching the references such as 2 0 R; the
    // empty fourth one is filled once the stream's length is known.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    const std::string stream = "BT /F1 18 Tf 72 760 Td (" + line + ") Tj ET\n";
    objects[3] = "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "endstream";
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The byte offset at which each "N 0 obj" line starts is kept for the cross-reference
        // table.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // Entry 0 is the head of the free list, so the table holds one entry more than there are
    // objects.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char entry[32];
        // Each entry must be exactly 20 bytes: a 10-digit offset, a 5-digit generation, n, a space
        // and a newline.
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    // startxref gives the byte offset of the xref keyword, so readers can find the table from the
    // end of the file.
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

void PutLe16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutLe32(Bytes& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void PutFourCc(Bytes& out, const char* code) { out.insert(out.end(), code, code + 4); }

// A RIFF chunk: code, little-endian size, data, padded to an even length.
Bytes RiffChunk(const char* code, const Bytes& data) {
    Bytes chunk;
    PutFourCc(chunk, code);
    PutLe32(chunk, static_cast<std::uint32_t>(data.size()));
    chunk.insert(chunk.end(), data.begin(), data.end());
    // The pad byte is not counted in the size field.
    if (data.size() % 2) chunk.push_back(0);
    return chunk;
}

// A list's size covers its four-byte type code as well as the body.
Bytes RiffList(const char* outer, const char* type, const Bytes& body) {
    Bytes data;
    PutFourCc(data, type);
    data.insert(data.end(), body.begin(), body.end());
    return RiffChunk(outer, data);
}

// A Motion-JPEG AVI of the given JPEG frames, five frames a second.
Bytes MjpegAvi(const std::vector<Bytes>& frames, int width, int height) {
    std::uint32_t largest = 0;
    // The largest frame sizes the buffer fields of the headers, so a reader can hold any single
    // frame.
    for (const auto& f : frames) largest = std::max(largest, static_cast<std::uint32_t>(f.size()));
    const auto count = static_cast<std::uint32_t>(frames.size());
    Bytes avih;
    for (std::uint32_t v : {200000u, largest * 5, 0u, 0x10u, count, 0u, 1u, largest, static_cast<std::uint32_t>(width),
                            static_cast<std::uint32_t>(height), 0u, 0u, 0u, 0u})
        PutLe32(avih, v);
    Bytes strh;
    PutFourCc(strh, "vids");
    PutFourCc(strh, "MJPG");
    // With a scale of 1 and a rate of 5, the stream runs at five frames a second; count gives its
    // length in frames.
    for (std::uint32_t v : {0u, 0u, 0u, 1u, 5u, 0u, count, largest, 0xFFFFFFFFu, 0u}) PutLe32(strh, v);
    for (std::uint32_t v : {0u, 0u, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}) PutLe16(strh, v);
    Bytes strf;
    // strf holds a bitmap info header, whose own size is 40 bytes.
    for (std::uint32_t v : {40u, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}) PutLe32(strf, v);
    PutLe16(strf, 1);
    PutLe16(strf, 24);
    PutFourCc(strf, "MJPG");
    for (std::uint32_t v : {static_cast<std::uint32_t>(width * height * 3), 0u, 0u, 0u, 0u}) PutLe32(strf, v);
    Bytes strl = RiffChunk("strh", strh);
    const Bytes strfChunk = RiffChunk("strf", strf);
    strl.insert(strl.end(), strfChunk.begin(), strfChunk.end());
    Bytes hdrl = RiffChunk("avih", avih);
    const Bytes strlList = RiffList("LIST", "strl", strl);
    hdrl.insert(hdrl.end(), strlList.begin(), strlList.end());

    Bytes movi, index;
    for (const auto& frame : frames) {
        PutFourCc(index, "00dc");
        PutLe32(index, 0x10);                                          // key frame
        // The first frame's chunk thus sits at offset 4; each later one follows the previous
        // chunk's 8-byte header and padded data.
        PutLe32(index, static_cast<std::uint32_t>(4 + movi.size()));  // from the "movi" code
        PutLe32(index, static_cast<std::uint32_t>(frame.size()));
        // RiffChunk pads odd-sized frames, so every chunk, and so every later offset, stays even.
        const Bytes chunk = RiffChunk("00dc", frame);
        movi.insert(movi.end(), chunk.begin(), chunk.end());
    }
    Bytes body = RiffList("LIST", "hdrl", hdrl);
    const Bytes moviList = RiffList("LIST", "movi", movi);
    body.insert(body.end(), moviList.begin(), moviList.end());
    const Bytes idx1 = RiffChunk("idx1", index);
    body.insert(body.end(), idx1.begin(), idx1.end());
    // The file is laid out as RIFF "AVI " holding the hdrl list, the movi list and the idx1 index,
    // in that order.
    return RiffList("RIFF", "AVI ", body);
}

// Two seconds of a 440 Hz tone, 8 kHz mono 16-bit PCM, as a voice recorder
// would save it.
Bytes ToneWav() {
    Bytes fmt;
    // PCM format, one channel, 8000 samples a second, 16000 bytes a second (8000 * 2), 2-byte
    // blocks, 16 bits a sample.
    PutLe16(fmt, 1);
    PutLe16(fmt, 1);
    PutLe32(fmt, 8000);
    PutLe32(fmt, 16000);
    PutLe16(fmt, 2);
    PutLe16(fmt, 16);
    Bytes samples;
    // 16000 samples make two seconds at 8 kHz; the amplitude of 8000 stays well inside the 16-bit
    // range.
    for (int i = 0; i < 16000; ++i)
        PutLe16(samples, static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(i * 2 * 3.14159265 * 440 / 8000))));
    Bytes body = RiffChunk("fmt ", fmt);
    const Bytes data = RiffChunk("data", samples);
    body.insert(body.end(), data.begin(), data.end());
    return RiffList("RIFF", "WAVE", body);
}

Bytes Box(const char* type, const Bytes& payload) {
    Bytes box;
    // An MP4 box's size counts its own 8-byte header of size and type.
    PutBig32(box, static_cast<std::uint32_t>(8 + payload.size()));
    box.insert(box.end(), type, type + 4);
    box.insert(box.end(), payload.begin(), payload.end());
    return box;
}

// An MP4 container as phones begin theirs: "ftyp" with the isom/mp42
// brands, the media data, and a movie header (no tracks: enough for a
// signature search, not for a player).
Bytes Mp4Container(std::uint32_t seed) {
    Bytes ftyp;
    // The ftyp payload is the major brand, a minor version, then the list of compatible brands.
    PutFourCc(ftyp, "isom");
    PutBig32(ftyp, 512);
    for (const char* brand : {"isom", "iso2", "mp41", "mp42"}) PutFourCc(ftyp, brand);
    Random random{seed};
    Bytes media(96 * 1024);
    // The media data is 96 KiB of seeded pseudo-random bytes, so the same seed always gives the
    // same file.
    for (auto& b : media) b = static_cast<std::uint8_t>(random.next());
    Bytes mvhd(100, 0);
    mvhd[15] = 0xE8, mvhd[14] = 0x03;  // time scale 1000
    mvhd[19] = 0xD0, mvhd[18] = 0x07;  // duration 2000
    mvhd[21] = 1;                      // rate 1.0
    mvhd[24] = 1;                      // volume 1.0
    mvhd[37] = 1, mvhd[53] = 1;        // identity matrix
    mvhd[68] = 0x40;
    mvhd[99] = 2;                      // next track id
    Bytes file = Box("ftyp", ftyp);
    // The boxes follow in the order ftyp, mdat, moov.
    for (const Bytes& box : {Box("mdat", media), Box("moov", Box("mvhd", mvhd))}) file.insert(file.end(), box.begin(), box.end());
    return file;
}

// A ZIP archive with the given files stored uncompressed.
Bytes StoredZip(const std::vector<std::pair<std::string, Bytes>>& files) {
    Bytes zip, central;
    for (const auto& [name, data] : files) {
        // Each local header's offset is recorded for the central directory entry written later.
        const auto offset = static_cast<std::uint32_t>(zip.size());
        const std::uint32_t crc = Crc32(data, 0);
        // One lambda writes both header forms; the central form adds a leading version field plus
        // the comment, disk, attribute and offset fields after the lengths.
        auto header = [&](Bytes& out, bool centralEntry) {
            PutLe32(out, centralEntry ? 0x02014B50 : 0x04034B50);
            if (centralEntry) PutLe16(out, 20);
            for (std::uint32_t v : {20u, 0u, 0u, 0x5140u, 0x58A4u}) PutLe16(out, v);  // version, flags, stored, 10:10, 2024-05-04
            PutLe32(out, crc);
            PutLe32(out, static_cast<std::uint32_t>(data.size()));
            // Stored data is not compressed, so the compressed and uncompressed sizes are the same
            // value.
            PutLe32(out, static_cast<std::uint32_t>(data.size()));
            PutLe16(out, static_cast<std::uint32_t>(name.size()));
            PutLe16(out, 0);
            if (centralEntry) {
                for (int i = 0; i < 3; ++i) PutLe16(out, 0);  // comment length, disk, internal attributes
                PutLe32(out, 0);
                PutLe32(out, offset);
            }
            out.insert(out.end(), name.begin(), name.end());
        };
        header(zip, false);
        zip.insert(zip.end(), data.begin(), data.end());
        header(central, true);
    }
    // The end-of-central-directory record follows the central directory and points back to where
    // it starts.
    const auto centralOffset = static_cast<std::uint32_t>(zip.size());
    zip.insert(zip.end(), central.begin(), central.end());
    PutLe32(zip, 0x06054B50);
    PutLe16(zip, 0);
    PutLe16(zip, 0);
    // The entry count appears twice, once for this disk and once in total, both equal since the
    // archive is a single part.
    PutLe16(zip, static_cast<std::uint32_t>(files.size()));
    PutLe16(zip, static_cast<std::uint32_t>(files.size()));
    PutLe32(zip, static_cast<std::uint32_t>(central.size()));
    PutLe32(zip, centralOffset);
    PutLe16(zip, 0);
    return zip;
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream input(path, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
}

int MakeAvi(const std::string& out, int width, int height, const std::vector<std::string>& framePaths) {
    std::vector<Bytes> frames;
    for (const auto& path : framePaths) {
        frames.push_back(ReadBytes(path));
        // Only the leading SOI marker (FF D8) is checked; the rest of the file is taken as it is.
        if (frames.back().size() < 4 || frames.back()[0] != 0xFF || frames.back()[1] != 0xD8) {
            std::cerr << "vantorell-make-samples: " << path << " is not a JPEG file\n";
            return 1;
        }
    }
    if (!WriteFile(out, MjpegAvi(frames, width, height))) {
        std::cerr << "vantorell-make-samples: cannot write " << out << '\n';
        return 1;
    }
    return 0;
}

int MakePictures(const std::string& folder) {
    struct Photo {
        const char* name;
        int width, height;
    } photos[] = {{"photo1", 1024, 768}, {"photo2", 800, 600},  {"photo3", 640, 480},
                  {"photo4", 1280, 960}, {"photo5", 480, 640},  {"photo6", 960, 720},
                  {"photo7", 720, 540}};
    // Seeds rise by one per picture so each image differs, and the fixed starting value makes
    // every run write the same bytes.
    std::uint32_t seed = 20240504;
    bool ok = true;
    for (const auto& photo : photos)
        ok &= WriteFile(folder + "/" + photo.name + ".ppm", Ppm(Photograph(photo.width, photo.height, seed++)));
    for (int i = 1; i <= 3; ++i)
        ok &= WriteFile(folder + "/screen" + std::to_string(i) + ".png", Png(Screenshot(270, 480, seed++)));
    ok &= WriteFile(folder + "/icon.png", Png(Photograph(96, 96, seed++)));
    ok &= WriteText(folder + "/notes.txt",
                    "Things to remember\r\n\r\n- Back up the phone every month.\r\n"
                    "- The spare memory card is in the drawer.\r\n- Call the photo shop about prints.\r\n");
    ok &= WriteText(folder + "/shopping.txt", "Milk\r\nBread\r\nBatteries (AA)\r\nA new memory card\r\n");
    const std::string report = Pdf("Trip report: 14 photographs, 2 videos, all backed up.");
    ok &= WriteText(folder + "/report.pdf", report);
    for (int i = 1; i <= 6; ++i)
        ok &= WriteFile(folder + "/frame" + std::to_string(i) + ".ppm", Ppm(Photograph(160, 120, 7000 + i)));
    ok &= WriteFile(folder + "/clip.mp4", Mp4Container(seed++));
    ok &= WriteFile(folder + "/voice.wav", ToneWav());
    const std::string notes = "Things to remember (backup copy)\r\n";
    ok &= WriteFile(folder + "/backup.zip", StoredZip({{"notes.txt", Bytes(notes.begin(), notes.end())},
                                                        {"Trip-report.pdf", Bytes(report.begin(), report.end())}}));
    if (!ok) std::cerr << "vantorell-make-samples: cannot write into " << folder << '\n';
    return ok ? 0 : 1;
}

// The smallest Exif APP1 segment: "Exif\0\0", a little-endian TIFF header and
// one IFD holding the camera make, and with a date ("2024:05:04 10:15:00")
// an Exif IFD holding it as DateTimeOriginal.
int AddExif(const std::string& in, const std::string& out, const std::string& taken) {
    std::ifstream input(in, std::ios::binary);
    Bytes jpeg{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        std::cerr << "vantorell-make-samples: " << in << " is not a JPEG file\n";
        return 1;
    }
    // Only the length of the date, 19 characters, is checked, not its digits or separators.
    if (!taken.empty() && taken.size() != 19) {
        std::cerr << "vantorell-make-samples: the date must read YYYY:MM:DD HH:MM:SS\n";
        return 1;
    }
    const std::string make = "Vantorell Phone";
    const auto put32 = [](Bytes& bytes, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    const std::uint16_t entries = taken.empty() ? 1 : 2;
    // IFD0 takes the 8-byte header, a 2-byte count, 12 bytes per entry and a 4-byte next offset.
    // With a date that is 8 + 2 + 24 + 4 = 38, so the Exif IFD starts at 38, the date at 56 and
    // the make at 76 (the date takes 20 bytes with its zero); without one, the make starts at 26.
    const std::uint32_t ifd0End = 8 + 2 + 12u * entries + 4;
    const std::uint32_t exifIfd = ifd0End;
    const std::uint32_t dateOffset = exifIfd + 2 + 12 + 4;
    const std::uint32_t makeOffset = taken.empty() ? ifd0End : dateOffset + 20;
    Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0,                  // header, IFD at 8
                  static_cast<std::uint8_t>(entries), 0,        // its entries
                  0x0F, 0x01, 2, 0};                            // tag Make, type ASCII
    // The count includes the terminating zero, 16 for the 15-character make.
    put32(tiff, static_cast<std::uint32_t>(make.size() + 1));
    put32(tiff, makeOffset);
    if (!taken.empty()) {
        // This entry follows Make because TIFF requires the tags of an IFD in ascending order.
        tiff.insert(tiff.end(), {0x69, 0x87, 4, 0});  // the Exif IFD's offset, type LONG
        put32(tiff, 1);
        put32(tiff, exifIfd);
    }
    tiff.insert(tiff.end(), {0, 0, 0, 0});  // no next IFD
    if (!taken.empty()) {
        tiff.insert(tiff.end(), {1, 0, 0x03, 0x90, 2, 0});  // one entry: DateTimeOriginal, ASCII
        put32(tiff, 20);
        put32(tiff, dateOffset);
        tiff.insert(tiff.end(), {0, 0, 0, 0});
        tiff.insert(tiff.end(), taken.begin(), taken.end());
        tiff.push_back(0);
    }
    tiff.insert(tiff.end(), make.begin(), make.end());
    tiff.push_back(0);
    Bytes segment = {0xFF, 0xE1};
    // The segment length counts its own two bytes, the Exif header and the TIFF data, but not the
    // FF E1 marker.
    const std::size_t length = 2 + 6 + tiff.size();
    segment.push_back(static_cast<std::uint8_t>(length >> 8));
    segment.push_back(static_cast<std::uint8_t>(length));
    segment.insert(segment.end(), {'E', 'x', 'i', 'f', 0, 0});
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    // The segment goes right after SOI, at byte 2, ahead of every existing segment.
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    if (!WriteFile(out, jpeg)) {
        std::cerr << "vantorell-make-samples: cannot write " << out << '\n';
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A missing mode or wrong argument count falls through to the usage text and exit status 2.
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "pictures" && argc == 3) return MakePictures(argv[2]);
    if (mode == "exif" && (argc == 4 || argc == 5)) return AddExif(argv[2], argv[3], argc == 5 ? argv[4] : "");
    if (mode == "avi" && argc >= 6)
        return MakeAvi(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::vector<std::string>(argv + 5, argv + argc));
    std::cerr << "usage: vantorell-make-samples pictures OUTDIR | exif IN.jpg OUT.jpg |"
                 " avi OUT.avi WIDTH HEIGHT FRAME.jpg...\n";
    return 2;
}
