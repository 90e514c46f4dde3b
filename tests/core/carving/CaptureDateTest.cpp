#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "carving/CaptureDate.h"
#include "support/TestSupport.h"

using namespace vantorell;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& b, std::uint16_t v, bool big) {
    if (big) b.insert(b.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
    else b.insert(b.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
}

void Put32(Bytes& b, std::uint32_t v, bool big) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * (big ? 3 - i : i))));
}

// A TIFF block: IFD0 pointing to an Exif IFD that holds `tag` with the date.
Bytes Tiff(const std::string& date, bool big, std::uint16_t tag = 0x9003) {
    Bytes t = big ? Bytes{'M', 'M', 0, 42} : Bytes{'I', 'I', 42, 0};
    Put32(t, 8, big);
    Put16(t, 1, big);                 // IFD0: one entry
    Put16(t, 0x8769, big);
    Put16(t, 4, big);
    Put32(t, 1, big);
    Put32(t, 26, big);                // the Exif IFD
    Put32(t, 0, big);
    Put16(t, 1, big);                 // Exif IFD at 26: one entry
    Put16(t, tag, big);
    Put16(t, 2, big);
    Put32(t, 20, big);
    Put32(t, 44, big);                // the text
    Put32(t, 0, big);
    t.insert(t.end(), date.begin(), date.end());
    t.push_back(0);
    return t;
}

Bytes Jpeg(const Bytes& tiff) {
    Bytes j = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};  // APP0 first
    j.reserve(j.size() + tiff.size() + 64);  // grown once (GCC 12 warns falsely about growing inserts)
    const std::size_t length = 2 + 6 + tiff.size();
    j.insert(j.end(), {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
    j.insert(j.end(), {'E', 'x', 'i', 'f', 0, 0});
    j.insert(j.end(), tiff.begin(), tiff.end());
    j.insert(j.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0, 0x12, 0x34, 0xFF, 0xD9});
    return j;
}

Bytes Box(const char* type, const Bytes& body) {
    Bytes b;
    b.reserve(8 + body.size());  // grown once (GCC 12 warns falsely about growing inserts)
    Put32(b, static_cast<std::uint32_t>(8 + body.size()), true);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(type[i]));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// An ISO media file: ftyp, mdat, then moov with a version 0 or 1 movie header.
Bytes Movie(std::uint64_t created, int version, const char* brand = "isom") {
    Bytes ftyp(brand, brand + 4);
    Put32(ftyp, 0, true);
    Bytes mvhd = {static_cast<std::uint8_t>(version), 0, 0, 0};
    if (version == 1) {
        Put32(mvhd, static_cast<std::uint32_t>(created >> 32), true);
        Put32(mvhd, static_cast<std::uint32_t>(created), true);
    } else {
        Put32(mvhd, static_cast<std::uint32_t>(created), true);
    }
    mvhd.resize(mvhd.size() + 80, 0);
    Bytes file = Box("ftyp", ftyp);
    for (const Bytes& box : {Box("mdat", Bytes(5000, 0x5A)), Box("moov", Box("mvhd", mvhd))})
        file.insert(file.end(), box.begin(), box.end());
    return file;
}

std::string Text(const std::optional<CaptureDate>& d) {
    if (!d) return "none";
    return CaptureDateStem(*d, false);
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Movie times are shown in local time: the tests run in UTC.
class UtcClock : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override {
        if (saved_) ::setenv("TZ", saved_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> saved_;
};

// 2024-05-04 10:22:10 UTC in seconds since 1904.
constexpr std::uint64_t kMovieTime = 1714818130ull + 2082844800ull;

}  // namespace

TEST(CaptureDate, ExifDatesOfJpegAndHeicInBothByteOrders) {
    for (const bool big : {false, true}) {
        EXPECT_EQ(Text(PictureCaptureDate(Jpeg(Tiff("2024:05:04 10:15:00", big)))), "IMG_20240504_101500") << big;
        // DateTimeDigitized stands in when the original is missing.
        EXPECT_EQ(Text(PictureCaptureDate(Jpeg(Tiff("2023:12:31 23:59:58", big, 0x9004)))), "IMG_20231231_235958");
        // A HEIC keeps "Exif\0\0" and the TIFF block in an item somewhere in the file.
        Bytes heic = Box("ftyp", Bytes{'h', 'e', 'i', 'c', 0, 0, 0, 0});
        heic.resize(heic.size() + 3000, 0x11);
        heic.insert(heic.end(), {0, 0, 0, 6, 'E', 'x', 'i', 'f', 0, 0});
        const Bytes tiff = Tiff("2021:07:09 08:07:06", big);
        heic.insert(heic.end(), tiff.begin(), tiff.end());
        EXPECT_EQ(Text(PictureCaptureDate(heic)), "IMG_20210709_080706");
    }
}

TEST(CaptureDate, DamagedOrMissingMetadataGivesNoDate) {
    const Bytes good = Tiff("2024:05:04 10:15:00", false);
    struct Case {
        const char* what;
        Bytes tiff;
    } cases[] = {
        {"no date tag", Tiff("2024:05:04 10:15:00", false, 0x0132)},
        {"unset date", Tiff("0000:00:00 00:00:00", false)},
        {"month 13", Tiff("2024:13:04 10:15:00", false)},
        {"letters", Tiff("2024:05:0x 10:15:00", false)},
        {"cut in the Exif IFD", Bytes(good.begin(), good.begin() + 30)},
        {"cut in the text", Bytes(good.begin(), good.begin() + 50)},
        {"bad byte order", Bytes{'X', 'X', 42, 0, 8, 0, 0, 0}},
        {"empty", Bytes{}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ExifDateTimeOriginal(c.tiff)) << c.what;
        EXPECT_FALSE(PictureCaptureDate(Jpeg(c.tiff))) << c.what;
    }
    // An offset that points past the block, and an IFD with more entries than bytes.
    Bytes far = good;
    far[18] = 0xFF, far[19] = 0xFF, far[20] = 0xFF, far[21] = 0x7F;
    EXPECT_FALSE(ExifDateTimeOriginal(far));
    Bytes many = Tiff("2024:05:04 10:15:00", false, 0x0132);
    many[26] = 0xFF, many[27] = 0xFF;
    EXPECT_FALSE(ExifDateTimeOriginal(many));
    // A JPEG whose APP1 length is shorter than its Exif header.
    Bytes shortSegment = {0xFF, 0xD8, 0xFF, 0xE1, 0, 4, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
    EXPECT_FALSE(PictureCaptureDate(shortSegment));
}

TEST_F(UtcClock, MovieHeaderCreationTime) {
    const auto dateOf = [](const Bytes& file) {
        return MovieCaptureDate(
            [&](std::uint64_t offset, std::uint8_t* into, std::size_t bytes) -> std::size_t {
                if (offset >= file.size()) return 0;
                const std::size_t n = std::min<std::size_t>(bytes, file.size() - static_cast<std::size_t>(offset));
                std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), n, into);
                return n;
            },
            file.size());
    };
    const auto stem = [&](const Bytes& file) {
        const auto d = dateOf(file);
        return d ? CaptureDateStem(*d, true) : std::string("none");
    };
    EXPECT_EQ(stem(Movie(kMovieTime, 0)), "VID_20240504_102210");
    EXPECT_EQ(stem(Movie(kMovieTime, 1)), "VID_20240504_102210");
    EXPECT_EQ(stem(Movie(0, 0)), "none");  // never set
    // A box whose size runs past the file, and a moov without a movie header.
    Bytes broken = Movie(kMovieTime, 0);
    broken[16] = 0x7F;  // mdat's size (after the 16 bytes of ftyp)
    EXPECT_EQ(stem(broken), "none");
    Bytes noHeader = Box("ftyp", Bytes{'i', 's', 'o', 'm', 0, 0, 0, 0});
    const Bytes moov = Box("moov", Box("trak", Bytes(40, 0)));
    noHeader.insert(noHeader.end(), moov.begin(), moov.end());
    EXPECT_EQ(stem(noHeader), "none");
}

TEST_F(UtcClock, RenamesCarvedFilesAfterTheirDateAndNumbersClashes) {
    test::TempDir dir;
    const Bytes photo = Jpeg(Tiff("2024:05:04 10:15:00", false));
    WriteBytes(dir / "GNDR00001.jpg", photo);
    WriteBytes(dir / "GNDR00002.jpg", photo);
    WriteBytes(dir / "GNDR00003.jpg", Jpeg(Tiff("2024:13:04 10:15:00", false)));
    WriteBytes(dir / "MP400001.MP4", Movie(kMovieTime, 0));
    WriteBytes(dir / "HEIC00001.heic", Box("ftyp", Bytes{'m', 'i', 'f', '1', 0, 0, 0, 0}));

    EXPECT_EQ(RenameByCaptureDate((dir / "GNDR00001.jpg").string()), (dir / "IMG_20240504_101500.jpg").string());
    EXPECT_EQ(RenameByCaptureDate((dir / "GNDR00002.jpg").string()), (dir / "IMG_20240504_101500_1.jpg").string());
    EXPECT_EQ(RenameByCaptureDate((dir / "MP400001.MP4").string()), (dir / "VID_20240504_102210.MP4").string());
    // No date: the file keeps its name.
    EXPECT_FALSE(RenameByCaptureDate((dir / "GNDR00003.jpg").string()));
    EXPECT_FALSE(RenameByCaptureDate((dir / "HEIC00001.heic").string()));
    EXPECT_FALSE(RenameByCaptureDate((dir / "missing.jpg").string()));
    // Nothing was replaced: both photos are there whole.
    EXPECT_EQ(test::ReadFileBytes(dir / "IMG_20240504_101500.jpg"), photo);
    EXPECT_EQ(test::ReadFileBytes(dir / "IMG_20240504_101500_1.jpg"), photo);
    EXPECT_TRUE(fs::exists(dir / "GNDR00003.jpg"));
    EXPECT_FALSE(fs::exists(dir / "GNDR00001.jpg"));
    // A file already named after its date stays as it is.
    EXPECT_EQ(RenameByCaptureDate((dir / "IMG_20240504_101500.jpg").string()),
              (dir / "IMG_20240504_101500.jpg").string());
}
