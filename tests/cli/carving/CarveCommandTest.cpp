/*
 * Drives the carving commands photo, video and signature through the in-process command line
 * against FAT images built with mkfs.fat, mtools and cjpeg. The tests check where carved files
 * land under --dest, their names and bytes, the passes reported on err, per-type counts, and which
 * refusals exit with 1 or 2. Its own RunVantorell returns the exit code, out and err together
 * instead of filling references.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "CliContext.h"
#include "support/TestSupport.h"

using namespace vantorell;
using vantorell::test::Shell;
using vantorell::test::TempDir;
namespace fs = std::filesystem;

namespace {

struct CliRun {
    int code;
    std::string out;
    std::string err;
};

// "vantorell" is prepended as argv[0]; stdin is empty and the last RunCli argument is false.
CliRun RunVantorell(std::vector<std::string> args) {
    args.insert(args.begin(), "vantorell");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    std::istringstream in;
    const int code = cli::RunCli(static_cast<int>(argv.size()), argv.data(), out, err, in, false);
    return {code, out.str(), err.str()};
}

// A FAT32 card image holding one JPEG made with cjpeg and one ZIP-like file.
struct CardImage {
    TempDir dir;
    fs::path image = dir / "card.img";
    fs::path jpeg = dir / "IMG_0001.jpg";

    // Shell results are not asserted here; tests require mkfs.fat and cjpeg before building a
    // CardImage.
    CardImage() {
        const auto ppm = dir / "p.ppm";
        // A P6 header of 64 x 48 pixels at 255 needs 64 * 48 * 3 = 9216 bytes, exactly what is
        // read from /dev/urandom.
        Shell("(printf 'P6\\n64 48\\n255\\n'; head -c 9216 /dev/urandom) > '" + ppm.string() + "'");
        Shell("cjpeg '" + ppm.string() + "' > '" + jpeg.string() + "'");
        // -C creates the file; 40960 blocks of 1 KiB make a 40 MiB image.
        Shell("mkfs.fat -F 32 -C '" + image.string() + "' 40960 >/dev/null 2>&1");
        Shell("mmd -i '" + image.string() + "' ::/DCIM");
        Shell("mcopy -i '" + image.string() + "' '" + jpeg.string() + "' ::/DCIM/");
    }
};

}  // namespace

TEST(CarveCommand, PhotoWritesItsPicturesUnderTheOutputTree) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("cjpeg");
    CardImage card;
    const auto out = card.dir / "OUT";
    // --no-thorough limits the run to the General pass, which the missing "pass 1/2" confirms.
    auto run = RunVantorell({"--no-devices", "--image", card.image.string(), "--json", "photo", "disk:0", "--dest", out.string(),
                    "--no-thorough"});
    ASSERT_EQ(run.code, 0) << run.err;
    const auto document = nlohmann::json::parse(run.out);
    ASSERT_EQ(document["files"].size(), 1u);
    const auto& file = document["files"][0];
    // Carved photos are numbered from 00001 with five digits after the prefix.
    EXPECT_EQ(file["name"], "GNDR00001.jpg");
    EXPECT_EQ(file["pass"], "General");
    EXPECT_EQ(file["path"], (out / "Vantorell Android Recovery/Photo Search/General/jpg/GNDR00001.jpg").string());
    const auto saved = vantorell::test::ReadFileBytes(std::string(file["path"]));
    const auto original = vantorell::test::ReadFileBytes(card.jpeg);
    // The carved file may run past the picture's end, so only the original's length is compared as
    // a prefix.
    ASSERT_GE(saved.size(), original.size());
    EXPECT_TRUE(std::equal(original.begin(), original.end(), saved.begin()));
    EXPECT_EQ(document["types"][0]["type"], "jpg");
    EXPECT_EQ(document["types"][0]["general"], 1);
    EXPECT_NE(run.err.find("(Currently performing Search based on:  General Recovery Procedure)"), std::string::npos);
    EXPECT_EQ(run.err.find("pass 1/2"), std::string::npos) << "one pass only";
}

TEST(CarveCommand, RefusalsAndUsageErrors) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("cjpeg");
    CardImage card;
    const std::string dest = (card.dir / "OUT").string();
    // Exit code 2 marks usage errors (unknown type, unknown device, a start outside the disk, no
    // --dest); 1 marks an end not above the start.
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    } cases[] = {
        {{"signature", "disk:0", "--dest", dest, "--types", "NOPE"}, 2, "Unknown file type: NOPE"},
        {{"video", "disk:0", "--dest", dest, "--start", "100", "--end", "100"}, 1, "cannot be less than or equal"},
        {{"photo", "disk:7", "--dest", dest}, 2, "No such device: disk:7\nValid targets: disk:0"},
        {{"photo", "disk:0", "--dest", dest, "--start", "999999999"}, 2, "--start 999999999 lies outside disk:0"},
        {{"photo", "disk:0"}, 2, "--dest"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--no-devices", "--image", card.image.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = RunVantorell(args);
        EXPECT_EQ(run.code, c.code) << c.message << "\n" << run.err;
        // The message is looked for in err and out together.
        EXPECT_NE((run.err + run.out).find(c.message), std::string::npos) << run.err;
    }
}

TEST(CarveCommand, SignatureCountsPerTypeAcrossBothPasses) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("mcopy");
    TempDir dir;
    const auto image = dir / "card.img";
    // 20480 blocks of 1 KiB, formatted as FAT16.
    ASSERT_EQ(Shell("mkfs.fat -F 16 -C '" + image.string() + "' 20480 >/dev/null 2>&1"), 0);
    const auto pdf = dir / "a.pdf";
    // printf turns "%%PDF" into "%PDF-1.4\n", the header the carver looks for, followed by 5000
    // random bytes.
    Shell("(printf '%%PDF-1.4\\n'; head -c 5000 /dev/urandom) > '" + pdf.string() + "'");
    ASSERT_EQ(Shell("mcopy -i '" + image.string() + "' '" + pdf.string() + "' ::/"), 0);
    const auto run = RunVantorell({"--no-devices", "--image", image.string(), "signature", "disk:0", "--dest",
                          (dir / "OUT").string(), "--types", "pdf"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("PDF"), std::string::npos) << run.out;
    // PDF results go into a folder named PDF, with files numbered PDF00001.PDF.
    EXPECT_TRUE(fs::exists(dir / "OUT/Vantorell Android Recovery/Signature Search/General/PDF/PDF00001.PDF"));
    // PDF has no Thorough definition: one pass. Every type: two, counted on
    // the progress lines.
    EXPECT_NE(run.err.find("(Searching files based on:  General Signature Recovery Procedure)"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("pass 1/2"), std::string::npos) << run.err;
    // Without --types every type is searched, which brings in the Thorough pass as pass 2/2.
    const auto every = RunVantorell({"--no-devices", "--image", image.string(), "signature", "disk:0", "--dest",
                                     (dir / "ALL").string()});
    ASSERT_EQ(every.code, 0) << every.err;
    EXPECT_NE(every.err.find("pass 1/2: (Searching files based on:  General Signature Recovery Procedure)"),
              std::string::npos) << every.err;
    EXPECT_NE(every.err.find("pass 2/2: (Searching files based on:  Thorough Signature Scanning Algorithm)"),
              std::string::npos) << every.err;
}

// The picture at its own size by default, to the next hit or its maximum with
// --no-format-end; --types, --min-size and --every-byte; a second run into the
// same folder keeps the first run's picture.
TEST(CarveCommand, FormatEndsTypesMinimumSizeAndEveryByte) {
    VANTORELL_REQUIRE_TOOL("mkfs.fat");
    VANTORELL_REQUIRE_TOOL("cjpeg");
    CardImage card;
    const auto original = vantorell::test::ReadFileBytes(card.jpeg);
    auto photo = [&](const std::string& dest, std::vector<std::string> options) {
        std::vector<std::string> args = {"--no-devices", "--image", card.image.string(), "--json", "photo", "disk:0",
                                         "--dest", (card.dir / dest).string(), "--no-thorough"};
        args.insert(args.end(), options.begin(), options.end());
        auto run = RunVantorell(args);
        EXPECT_EQ(run.code, 0) << run.err;
        return nlohmann::json::parse(run.out.empty() ? "{}" : run.out);
    };
    // By default carving stops at the format's own end: the byte count equals the original and the
    // file is not marked damaged.
    auto exact = photo("A", {});
    ASSERT_EQ(exact["files"].size(), 1u);
    EXPECT_EQ(exact["files"][0]["bytes"], original.size());
    EXPECT_EQ(exact["files"][0]["damaged"], false);
    EXPECT_EQ(vantorell::test::ReadFileBytes(std::string(exact["files"][0]["path"])), original);

    // A second run into the same folder continues the numbering at 00002 and leaves the first file
    // in place.
    auto again = photo("A", {});
    ASSERT_EQ(again["files"].size(), 1u);
    EXPECT_EQ(again["files"][0]["name"], "GNDR00002.jpg");
    EXPECT_TRUE(fs::exists(std::string(exact["files"][0]["path"])));

    // --no-format-end keeps carving past the picture's end, so more bytes are saved than the
    // original has.
    auto old = photo("B", {"--no-format-end"});
    ASSERT_EQ(old["files"].size(), 1u);
    EXPECT_GT(old["files"][0]["bytes"].get<std::uint64_t>(), original.size());

    EXPECT_EQ(photo("C", {"--types", "png,gif"})["files"].size(), 0u);
    // "JPG" matches the jpg type regardless of case.
    EXPECT_EQ(photo("D", {"--types", "JPG"})["files"].size(), 1u);
    // A minimum one byte above the picture's size rejects the only hit, which is counted in
    // tooSmall.
    auto small = photo("E", {"--min-size", std::to_string(original.size() + 1)});
    EXPECT_EQ(small["files"].size(), 0u);
    EXPECT_EQ(small["tooSmall"], 1);
    EXPECT_EQ(photo("F", {"--every-byte"})["files"].size(), 1u);

    // An unknown --types value fails the run before any carving, with the type named in the
    // message.
    auto unknown = RunVantorell({"--no-devices", "--image", card.image.string(), "photo", "disk:0", "--dest",
                                 (card.dir / "G").string(), "--types", "xyz"});
    EXPECT_NE(unknown.code, 0);
    EXPECT_NE(unknown.err.find("Unknown file type: xyz"), std::string::npos);
}
