// Runs the built program and the sample-card script as a user would, and
// proves that nothing in the product opens an image or a device for writing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>
#include <fstream>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ProgramRunner.h"
#include "app/Startup.h"
#include "support/TestSupport.h"

using namespace vantorell;
using namespace vantorell::test;
namespace fs = std::filesystem;

namespace {

// The built program, started by path since RunProgram does not search PATH.
const fs::path kProgram = BinDir() / "vantorell";
// A library loaded into the child through LD_PRELOAD. The tests below expect it to end a process
// that opens a path listed in VANTORELL_GUARD_PATHS for writing, with SIGABRT and a message. They
// also expect it to log opens of listed paths to VANTORELL_GUARD_LOG as "r <path>" or "w <path>"
// lines with canonical paths.
const fs::path kGuard = VANTORELL_GUARD_LIBRARY;

// Every command that only reads. {image} is the sample card attached as a
// disk, {volume} its FAT32 partition attached as a volume, {dest} a fresh
// output folder outside both. Add new reading
// commands here as they appear.
const std::vector<std::vector<std::string>> kReadingCommands = {
    {"--no-devices", "--image", "{image}", "drives"},
    {"--no-devices", "--json", "--image", "{image}", "drives"},
    {"--no-devices", "--volume", "{volume}", "drives"},
    {"--no-devices", "--image", "{image}", "--volume", "{volume}", "drives"},
    {"--image", "{image}", "drives"},  // real devices probed as well
    {"--no-devices", "--image", "{image}", "search-partitions", "disk:0"},
    {"--no-devices", "--image", "{image}", "basic", "disk:0/partition:1"},
    {"--no-devices", "--json", "--volume", "{volume}", "basic", "drive:D:"},
    {"--no-devices", "--image", "{image}", "photo", "disk:0", "--dest", "{dest}"},
    {"--no-devices", "--image", "{image}", "video", "disk:0", "--dest", "{dest}"},
    {"--no-devices", "--image", "{image}", "signature", "disk:0", "--dest", "{dest}", "--no-thorough"},
    {"--no-devices", "--yes", "--image", "{image}", "extract", "disk:0/partition:1", "--all", "--dest", "{dest}"},
    {"--no-devices", "--image", "{image}", "deep", "disk:0/partition:1"},
    {"--no-devices", "--image", "{image}", "search-partitions", "drive:D:"},
};

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The tools the card script needs, plus sha256sum for the comparisons. When any is missing, SetUp
// skips every SampleCard test.
bool HaveCardTools() {
    for (const char* tool : {"sfdisk", "mkfs.fat", "mcopy", "mmd", "mdel", "mdeltree", "cjpeg", "sha256sum"})
        if (!HaveTool(tool)) return false;
    return true;
}

// The sample card, made once for the whole suite by the project's script.
class SampleCard : public ::testing::Test {
protected:
    // Runs once for the suite, so every test shares one card. The script's output goes to
    // script.log, and made_ records whether it succeeded, so SetUp can fail each test with that
    // log.
    static void SetUpTestSuite() {
        if (!HaveCardTools()) return;
        dir_ = std::make_unique<TempDir>();
        // Each path is wrapped in single quotes so that bash takes it as one word.
        const std::string command = "bash '" + (SourceDir() / "scripts/make-sample-card.sh").string() + "' '" +
                                    card().string() + "' '" + (BinDir() / "vantorell-make-samples").string() +
                                    "' >'" + (dir_->path() / "script.log").string() + "' 2>&1";
        made_ = Shell(command) == 0;
        // The definition files the program checks at start: the built ones
        // when present, else empty stand-ins.
        fs::create_directories(programDir());
        // copy_file with an error_code returns false instead of throwing when the built file is
        // absent.
        for (const char* name : kDefinitionFileNames) {
            std::error_code ec;
            if (!fs::copy_file(BinDir() / name, programDir() / name, ec)) std::ofstream(programDir() / name) << "\n";
        }
    }
    // Dropping dir_ removes the card and the copied definition files after the last test.
    static void TearDownTestSuite() { dir_.reset(); }
    // card() and programDir() dereference dir_, which exists only when the tools were found, so
    // this skip must come before any use of them. Each test gets its own scratch folder.
    void SetUp() override {
        if (!HaveCardTools()) GTEST_SKIP() << "the sample card needs sfdisk, mkfs.fat, mtools and cjpeg";
        ASSERT_TRUE(made_) << ReadText(dir_->path() / "script.log");
        scratch_ = std::make_unique<TempDir>();
    }

    static fs::path card() { return dir_->path() / "sample-card.img"; }
    static fs::path programDir() { return dir_->path() / "bin"; }
    // Points the program at the copied definition files, and gives each test its own data home
    // inside its scratch folder.
    std::map<std::string, std::string> baseEnvironment() const {
        return {{"VANTORELL_PROGRAM_DIR", programDir().string()},
                {"XDG_DATA_HOME", (scratch_->path() / "data").string()}};
    }

    // Static, so the card and its folder outlive each test and are shared by all of them, while
    // scratch_ is made afresh per test.
    static inline std::unique_ptr<TempDir> dir_;
    static inline bool made_ = false;
    std::unique_ptr<TempDir> scratch_;
};

// Copies bytes [at, at + length). The caller keeps at + length within the vector.
std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t length) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + length)};
}

// Little-endian, so the bytes 00 08 00 00 give 2048. The top byte is widened to 32 bits before it
// moves left by 24.
std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

}  // namespace

TEST_F(SampleCard, HasAnMbrAFat32PartitionAndSomethingForEveryMode) {
    const auto bytes = ReadFileBytes(card());
    // 64 MiB, the size the script gives the card.
    ASSERT_EQ(bytes.size(), 64u * 1024 * 1024);
    // The boot signature closes the first sector, at bytes 510 and 511.
    EXPECT_EQ(bytes[510], 0x55);
    EXPECT_EQ(bytes[511], 0xAA);
    // The first partition entry starts at byte 446: its type byte is at +4, and its first sector
    // is at +8 as a 32-bit little-endian number.
    EXPECT_EQ(bytes[446 + 4], 0x0C);            // FAT32 (LBA)
    EXPECT_EQ(Le32(bytes, 446 + 8), 2048u);     // first sector
    // The partition's boot sector is at byte 1,048,576, sector 2048 of 512 bytes.
    const std::size_t boot = 2048 * 512;
    // In a FAT32 boot sector, the file system type text sits at byte 82 and the volume serial at
    // byte 67.
    EXPECT_EQ(Slice(bytes, boot + 82, 8), std::vector<std::uint8_t>({'F', 'A', 'T', '3', '2', ' ', ' ', ' '}));
    EXPECT_EQ(Le32(bytes, boot + 67), 0x1A2B3C4Du);  // fixed serial
    EXPECT_EQ(bytes[boot + 510], 0x55);

    // With one sector a cluster, every file starts on a sector: count the
    // pictures by their signatures, the deleted ones included.
    // Every kind once at least, the deleted files included.
    std::map<std::string, int> found;
    // Compares `magic` with the bytes at at + offset. The loop below stops at at + 16 <= size, and
    // the farthest byte compared is at offset 4 + 8 = 12, so every read stays inside the card.
    const auto starts = [&](std::size_t at, std::size_t offset, std::string_view magic) {
        for (std::size_t i = 0; i < magic.size(); ++i)
            if (bytes[at + offset + i] != static_cast<std::uint8_t>(magic[i])) return false;
        return true;
    };
    // Steps one 512-byte sector at a time from the partition's boot sector to the end of the card.
    for (std::size_t at = boot; at + 16 <= bytes.size(); at += 512) {
        if (starts(at, 0, "\xFF\xD8\xFF\xE1")) ++found["jpeg"];
        if (starts(at, 0, "\x89PNG\r\n\x1A\n")) ++found["png"];
        if (starts(at, 0, "%PDF-")) ++found["pdf"];
        // RIFF files carry their form type at byte 8, which tells AVI from WAVE.
        if (starts(at, 0, "RIFF") && starts(at, 8, "AVI ")) ++found["avi"];
        if (starts(at, 0, "RIFF") && starts(at, 8, "WAVE")) ++found["wav"];
        // MP4 files carry their "ftyp" box name and brand from byte 4.
        if (starts(at, 4, "ftypisom")) ++found["mp4"];
        if (starts(at, 0, "PK\x03\x04")) ++found["zip"];
    }
    // A sector matching no signature adds nothing, so each count is exactly the number of files of
    // that kind.
    EXPECT_EQ(found, (std::map<std::string, int>{
                         {"jpeg", 7}, {"png", 4}, {"pdf", 1}, {"avi", 1}, {"wav", 1}, {"mp4", 1}, {"zip", 1}}));

    // Deleted entries stay in their directories with the first byte 0xE5.
    const std::string text(bytes.begin(), bytes.end());
    // The short names are compared as their 11 bytes in a directory entry: the name padded to 8
    // characters and the extension to 3, with no dot.
    EXPECT_NE(text.find("\xE5MG_20~2JPG"), std::string::npos);  // IMG_20240504_101512.jpg
    EXPECT_NE(text.find("\xE5ID_20~1MP4"), std::string::npos);  // VID_20240504_102210.mp4
    EXPECT_NE(text.find("\xE5OLIDAY    "), std::string::npos);  // the deleted DCIM/Holiday folder
    EXPECT_NE(text.find("NOTES   TXT"), std::string::npos);     // a live document
}

// The script is run a second time into the scratch folder. Equal digests show that it writes the
// same bytes each time.
TEST_F(SampleCard, SameBytesOnEveryRun) {
    const fs::path again = scratch_->path() / "again.img";
    ASSERT_EQ(Shell("bash '" + (SourceDir() / "scripts/make-sample-card.sh").string() + "' '" + again.string() + "' '" +
                    (BinDir() / "vantorell-make-samples").string() + "'"),
              0);
    // Sha256 rereads both files, so this compares their whole contents.
    EXPECT_EQ(Sha256(again), Sha256(card()));
}

// The guard is tried on an ordinary writer first, so that the next test's lack of guard messages
// means something.
TEST_F(SampleCard, TheWriteGuardStopsAWriter) {
    const fs::path copy = scratch_->path() / "copy.img";
    fs::copy_file(card(), copy);
    const std::string before = Sha256(copy);
    auto environment = baseEnvironment();
    environment["LD_PRELOAD"] = kGuard.string();
    environment["VANTORELL_GUARD_PATHS"] = copy.string();
    // "/bin/sh" by path because posix_spawn does not search PATH.
    const auto result = RunProgram({"/bin/sh", "-c", "printf x >> '" + copy.string() + "'"}, environment,
                                   scratch_->path());
    // SIGABRT from the guard, with the write refused, leaves the copy as it was.
    EXPECT_EQ(result.signal, SIGABRT) << result.err;
    // The guard names the file by its canonical path, so the expected text uses fs::canonical too.
    EXPECT_NE(result.err.find("vantorell-readonly-guard: write access to " + fs::canonical(copy).string()),
              std::string::npos)
        << result.err;
    EXPECT_EQ(Sha256(copy), before);
}

TEST_F(SampleCard, ReadingCommandsNeverOpenTheImageForWriting) {
    // The FAT32 partition alone, as a volume image.
    const fs::path volume = scratch_->path() / "volume.img";
    // skip=2048 blocks of 512 bytes starts at the partition's first sector and copies to the end
    // of the card.
    ASSERT_EQ(Shell("dd if='" + card().string() + "' of='" + volume.string() +
                    "' bs=512 skip=2048 status=none"),
              0);
    // The card's modification time is kept, so that the end of the test can also show the card was
    // not written to.
    struct stat before {};
    ASSERT_EQ(::stat(card().c_str(), &before), 0);
    const std::string cardSum = Sha256(card());
    const std::string volumeSum = Sha256(volume);
    const fs::path log = scratch_->path() / "opens.log";

    int run = 0;
    // Each command is a copy, so replacing its placeholders leaves kReadingCommands intact for the
    // JSON test.
    for (auto args : kReadingCommands) {
        std::string shown;
        // A separate output folder for each command: out-0, out-1 and so on.
        const fs::path dest = scratch_->path() / ("out-" + std::to_string(run++));
        for (auto& arg : args) {
            if (arg == "{image}") arg = card().string();
            if (arg == "{volume}") arg = volume.string();
            if (arg == "{dest}") arg = dest.string();
            shown += arg + " ";
        }
        args.insert(args.begin(), kProgram.string());
        auto environment = baseEnvironment();
        environment["LD_PRELOAD"] = kGuard.string();
        // Both images are guarded, as a colon-separated list.
        environment["VANTORELL_GUARD_PATHS"] = card().string() + ":" + volume.string();
        // One log serves every run, and the checks after the loop look in it for opens of both
        // images.
        environment["VANTORELL_GUARD_LOG"] = log.string();
        const auto result = RunProgram(args, environment, scratch_->path());
        // A signal here would mean the guard aborted the program for writing.
        EXPECT_EQ(result.signal, 0) << shown << result.err;
        EXPECT_EQ(result.exitCode, 0) << shown << result.err;
        EXPECT_EQ(result.err.find("vantorell-readonly-guard"), std::string::npos) << shown << result.err;
    }

    // The guard saw the program read both images, and nothing changed.
    const std::string opens = ReadText(log);
    // The log must show a read of each image, so a command that opened neither could not pass
    // unnoticed.
    EXPECT_NE(opens.find("r " + fs::canonical(card()).string() + "\n"), std::string::npos) << opens;
    EXPECT_NE(opens.find("r " + fs::canonical(volume).string() + "\n"), std::string::npos) << opens;
    EXPECT_EQ(opens.find("w " + fs::canonical(card()).string() + "\n"), std::string::npos) << opens;
    EXPECT_EQ(Sha256(card()), cardSum);
    EXPECT_EQ(Sha256(volume), volumeSum);
    struct stat after {};
    ASSERT_EQ(::stat(card().c_str(), &after), 0);
    // Both seconds and nanoseconds must match, so even a write that left the contents the same
    // would show.
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// Every definition file is copied but KDXVideo.dll, and the program is pointed at that copy.
TEST_F(SampleCard, MissingDefinitionFileFailsCarvingWithCodeOne) {
    const fs::path copy = scratch_->path() / "bin";
    fs::create_directories(copy);
    for (const char* name : kDefinitionFileNames)
        if (std::string(name) != "KDXVideo.dll") fs::copy_file(programDir() / name, copy / name);
    const fs::path log = scratch_->path() / "opens.log";
    auto environment = baseEnvironment();
    environment["VANTORELL_PROGRAM_DIR"] = copy.string();
    environment["LD_PRELOAD"] = kGuard.string();
    environment["VANTORELL_GUARD_PATHS"] = card().string();
    environment["VANTORELL_GUARD_LOG"] = log.string();
    // The card is given as the photo command's argument, not through --image.
    const auto result = RunProgram({kProgram.string(), "--no-devices", "photo", card().string(), "--dest",
                                    (scratch_->path() / "out").string()},
                                   environment, scratch_->path());
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 1);
    // The whole of standard error is compared, so it must be exactly this one line.
    EXPECT_EQ(result.err,
              "vantorell: Couldn't open source file: " + (copy / "KDXVideo.dll").string() + " was not found.\n");
    EXPECT_TRUE(result.out.empty()) << result.out;

    // The files before it were opened, the ones after it were not, and the
    // command never touched the card.
    const std::string opens = ReadText(log);
    // The guard logs canonical paths, so the folder is canonicalized to match.
    const std::string folder = fs::canonical(copy).string() + "/";
    // The missing file is expected in the log as a read too, so the attempt to open it is
    // recorded.
    for (const char* name : {"KDXExt2.dll", "KDXExt2Adv.dll", "KDXVideo.dll"})
        EXPECT_NE(opens.find("r " + folder + name + "\n"), std::string::npos) << name << '\n' << opens;
    // The files after the missing one must not appear at all, which shows the checks stop at the
    // first missing file.
    for (const char* name : {"KDXVideoAdv.dll", "KDXSig.dll", "KDXSigAdv.dll"})
        EXPECT_EQ(opens.find(folder + name), std::string::npos) << name << '\n' << opens;
    // The definition files are checked before the card is opened.
    EXPECT_EQ(opens.find(fs::canonical(card()).string()), std::string::npos) << opens;
}

namespace {

// The files below a folder, by their paths relative to it.
std::map<std::string, fs::path> FilesBelow(const fs::path& folder) {
    // A folder that does not exist gives an empty map. The keys are relative paths, so they can be
    // compared with the listing's paths.
    std::map<std::string, fs::path> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = entry.path();
    return files;
}

// The file's modification time in local time, to the second, in the listing's format. A failed
// stat gives an empty string.
std::string LocalIso(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return {};
    std::tm parts{};
    localtime_r(&info.st_mtime, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    return text;
}

}  // namespace

TEST_F(SampleCard, DeletedPicturesAreSavedWithTheirOwnDatesAndASecondSaveKeepsBoth) {
    const std::string card = this->card().string();
    // The listing asks only for deleted JPG files, so every file in it is one the save below must
    // write.
    const auto listing = RunProgram({kProgram.string(), "--no-devices", "--json", "--image", card, "basic",
                                     "disk:0/partition:1", "--deleted-only", "--types", "JPG"},
                                    baseEnvironment(), scratch_->path());
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    // What the listing calls the deleted pictures: path below Root -> record.
    std::map<std::string, nlohmann::json> expected;
    const auto document = nlohmann::json::parse(listing.out);
    for (const auto& folder : document["folders"])
        for (const auto& file : folder["files"]) {
            // The "Root/" prefix, 5 characters, is cut off:
            // "Root/DCIM/Camera/IMG_20240504_101512.jpg" becomes
            // "DCIM/Camera/IMG_20240504_101512.jpg", the form FilesBelow gives.
            std::string path = folder["path"].get<std::string>() + "/" + file["name"].get<std::string>();
            expected[path.substr(std::string("Root/").size())] = file;
        }
    ASSERT_TRUE(expected.count("DCIM/Camera/IMG_20240504_101512.jpg")) << listing.out;
    ASSERT_TRUE(expected.count("DCIM/Holiday/IMG_20240420_160210.jpg")) << listing.out;
    ASSERT_TRUE(expected.count("DCIM/Holiday/IMG_20240420_160233.jpg")) << listing.out;

    const fs::path dest = scratch_->path() / "Recovered";
    // The listing used "JPG" and the save uses "jpg", and the comparison below needs both to
    // select the same files.
    const std::vector<std::string> extract{kProgram.string(), "--no-devices", "--image", card, "extract",
                                           "disk:0/partition:1", "--deleted-only", "--types", "jpg",
                                           "--dest", dest.string()};
    const auto first = RunProgram(extract, baseEnvironment(), scratch_->path());
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const auto saved = FilesBelow(dest);
    std::vector<std::string> savedNames, expectedNames;
    for (const auto& [name, path] : saved) savedNames.push_back(name);
    for (const auto& [name, record] : expected) expectedNames.push_back(name);
    // Both lists come from sorted maps, so equality means the same set of files.
    EXPECT_EQ(savedNames, expectedNames);
    for (const auto& [name, path] : saved) {
        if (!expected.count(name)) continue;
        const auto& record = expected[name];
        EXPECT_TRUE(record["deleted"].get<bool>()) << name;
        EXPECT_EQ(fs::file_size(path), record["size"].get<std::uint64_t>()) << name;
        // The date the card records, not the time of saving.
        EXPECT_EQ(record["modified"], "2024-05-04T10:15:00") << name;
        // The saved file's own modification time, read in local time, must be the date the listing
        // shows.
        EXPECT_EQ(LocalIso(path), record["modified"].get<std::string>()) << name;
        const auto bytes = ReadFileBytes(path);
        ASSERT_GE(bytes.size(), 3u) << name;
        // Every JPEG begins with FF D8 FF.
        EXPECT_EQ(Slice(bytes, 0, 3), (std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF})) << name;
    }

    // Again into the same folder, without a terminal: nothing stops, nothing
    // is lost, each picture is there twice.
    const auto second = RunProgram(extract, baseEnvironment(), scratch_->path());
    // The second run has no terminal either, since its standard input is /dev/null.
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.err.find("stopped"), std::string::npos) << second.err;
    const auto both = FilesBelow(dest);
    EXPECT_EQ(both.size(), 2 * saved.size());
    for (const auto& [name, path] : saved) {
        // The second copy is named with "_dd_0" before the extension, so "IMG_20240504_101512.jpg"
        // becomes "IMG_20240504_101512_dd_0.jpg". rfind finds the last dot, so only the extension
        // is moved.
        const std::string copy = name.substr(0, name.rfind('.')) + "_dd_0" + name.substr(name.rfind('.'));
        ASSERT_TRUE(both.count(copy)) << copy;
        // The same bytes as the first save.
        EXPECT_EQ(Sha256(both.at(copy)), Sha256(path)) << copy;
    }
}

TEST_F(SampleCard, PhotoNameByDateNamesThePicturesAfterTheirExifDate) {
    const fs::path dest = scratch_->path() / "carved";
    const auto run = RunProgram({kProgram.string(), "--no-devices", "--image", card().string(), "photo", "disk:0",
                                 "--dest", dest.string(), "--no-thorough", "--name-by-date"},
                                baseEnvironment(), scratch_->path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::set<std::string> jpegs;
    // Only .jpg files are gathered, so other carved kinds do not matter here.
    for (const auto& entry : fs::recursive_directory_iterator(dest))
        if (entry.is_regular_file() && entry.path().extension() == ".jpg") jpegs.insert(entry.path().filename().string());
    // The seven photos, the deleted ones too, by the dates the camera wrote
    // (the card's own names); the video frames without Exif keep their numbers.
    for (const char* name : {"IMG_20240504_101500.jpg", "IMG_20240504_101512.jpg", "IMG_20240504_101530.jpg",
                             "IMG_20240504_101544.jpg", "IMG_20240420_160210.jpg", "IMG_20240420_160233.jpg",
                             "IMG_20240504_101602.jpg"})
        EXPECT_TRUE(jpegs.count(name)) << name << " in " << run.out;
    // Any .jpg file that is neither named by date nor numbered fails the test.
    for (const std::string& name : jpegs)
        EXPECT_TRUE(name.starts_with("IMG_2024") || name.starts_with("GNDR")) << name;

    // Off by default: the numbered names.
    const fs::path plain = scratch_->path() / "plain";
    const auto numbered = RunProgram({kProgram.string(), "--no-devices", "--image", card().string(), "photo",
                                      "disk:0", "--dest", plain.string(), "--no-thorough"},
                                     baseEnvironment(), scratch_->path());
    ASSERT_EQ(numbered.exitCode, 0) << numbered.err;
    // Without --name-by-date, every carved file is checked, whatever its extension.
    for (const auto& entry : fs::recursive_directory_iterator(plain))
        if (entry.is_regular_file()) {
            EXPECT_TRUE(entry.path().filename().string().starts_with("GNDR")) << entry.path();
        }
}

TEST_F(SampleCard, ProgressIntoALogHasNoCarriageReturnsAndQuietHasNone) {
    const std::string card = this->card().string();
    const fs::path dest = scratch_->path() / "out";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"basic", "disk:0/partition:1"},
          std::vector<std::string>{"extract", "disk:0/partition:1", "--all", "--dest", dest.string()},
          std::vector<std::string>{"photo", "disk:0", "--dest", dest.string(), "--no-thorough"}}) {
        // Standard error is a file here, not a terminal, for every run.
        std::vector<std::string> argv{kProgram.string(), "--no-devices", "--image", card};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto run = RunProgram(argv, baseEnvironment(), scratch_->path());
        EXPECT_EQ(run.exitCode, 0) << args.front() << '\n' << run.err;
        // Neither carriage returns nor escape sequences may appear when the output is not a
        // terminal.
        EXPECT_EQ(run.err.find('\r'), std::string::npos) << args.front() << '\n' << run.err;
        EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << args.front();
        // Progress is still written, only without redrawing.
        EXPECT_FALSE(run.err.empty()) << args.front();
        // --quiet goes right after the program path.
        argv.insert(argv.begin() + 1, "--quiet");
        const auto quiet = RunProgram(argv, baseEnvironment(), scratch_->path());
        EXPECT_EQ(quiet.exitCode, 0) << args.front() << '\n' << quiet.err;
        // Only the closing summary of a save stays.
        EXPECT_EQ(quiet.err.find("Please wait"), std::string::npos) << args.front() << '\n' << quiet.err;
    }
}

TEST_F(SampleCard, JsonOfEveryCommandIsOneDocument) {
    const std::string card = this->card().string();
    int run = 0;
    for (auto args : kReadingCommands) {
        const fs::path dest = scratch_->path() / ("json-" + std::to_string(run++));
        bool hasJson = false;
        for (auto& arg : args) {
            if (arg == "{image}") arg = card;
            // Commands with --volume are skipped below, so this replacement never runs a command.
            if (arg == "{volume}") arg = card;
            if (arg == "{dest}") arg = dest.string();
            hasJson = hasJson || arg == "--json";
        }
        if (std::find(args.begin(), args.end(), "--volume") != args.end()) continue;
        // --json is added to the commands that lack it.
        if (!hasJson) args.insert(args.begin(), "--json");
        args.insert(args.begin(), kProgram.string());
        const auto result = RunProgram(args, baseEnvironment(), scratch_->path());
        ASSERT_EQ(result.exitCode, 0) << args.back() << '\n' << result.err;
        // Parsing without exceptions gives a discarded value on bad JSON, so the test reports the
        // command instead of throwing.
        const auto document = nlohmann::json::parse(result.out, nullptr, false);
        EXPECT_FALSE(document.is_discarded()) << args.back() << '\n' << result.out;
        EXPECT_TRUE(document.is_object()) << args.back();
    }
    // A saved log, loaded and saved from.
    const fs::path log = scratch_->path() / "card.KDX";
    // The log is saved from a Basic Search and then used by load-log and by an extract that reads
    // it.
    ASSERT_EQ(RunProgram({kProgram.string(), "--no-devices", "--image", card, "basic", "disk:0/partition:1",
                          "--save-log", log.string()},
                         baseEnvironment(), scratch_->path())
                  .exitCode,
              0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"load-log", log.string()},
          std::vector<std::string>{"extract", "--log", log.string(), "--all", "--dest",
                                   (scratch_->path() / "from-log").string()}}) {
        std::vector<std::string> argv{kProgram.string(), "--no-devices", "--json", "--image", card};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto result = RunProgram(argv, baseEnvironment(), scratch_->path());
        ASSERT_EQ(result.exitCode, 0) << args.front() << '\n' << result.err;
        EXPECT_TRUE(nlohmann::json::parse(result.out, nullptr, false).is_object()) << args.front() << result.out;
    }

    // The disks and partitions in JSON: typed fields, snake_case keys,
    // sizes in bytes, Linux names only.
    const auto drives = RunProgram({kProgram.string(), "--no-devices", "--json", "--image", card, "drives"},
                                   baseEnvironment(), scratch_->path());
    // The plain JSON listing shows no PhysicalDrive names and no "D:" drive letters.
    EXPECT_EQ(drives.out.find("PhysicalDrive"), std::string::npos) << drives.out;
    EXPECT_EQ(drives.out.find("D:"), std::string::npos) << drives.out;
    const auto listed = nlohmann::json::parse(drives.out);
    const auto& listedDisk = listed["disks"][0];
    EXPECT_EQ(listedDisk["node"], card);
    // 64 MiB is 67,108,864 bytes, given as a number and not as text.
    EXPECT_EQ(listedDisk["size"], 64 * 1024 * 1024);
    EXPECT_EQ(listedDisk["removable"], true);
    const auto& listedPartition = listedDisk["partitions"][0];
    // An image's partition is named by the image's path followed by "/partition:1".
    EXPECT_EQ(listedPartition["target"], card + "/partition:1");
    EXPECT_EQ(listedPartition["partition_number"], 1);
    EXPECT_EQ(listedPartition["start_sector"], 2048);
    EXPECT_EQ(listedPartition["fs_type"], "FAT32");
    EXPECT_EQ(listedPartition["label"], "SAMPLE CARD");

    // The drive tree with the system's names, when asked for.
    const auto treeRun = RunProgram({kProgram.string(), "--no-devices", "--json", "--image", card, "drives", "--tree"},
                                    baseEnvironment(), scratch_->path());
    const auto tree = nlohmann::json::parse(treeRun.out);
    // The first child of the tree's first child is disk:0, and the first child of its second child
    // is drive:D:.
    const auto& disk = tree["tree"]["children"][0]["children"][0];
    EXPECT_EQ(disk["target"], "disk:0");
    EXPECT_EQ(disk["children"][0]["target"], "disk:0/partition:1");
    // In C++ source, this literal is the text \\.\PhysicalDrive0.
    EXPECT_EQ(disk["properties"]["physicalDeviceID"], "\\\\.\\PhysicalDrive0");
    EXPECT_EQ(disk["children"][0]["properties"]["diskNumber"], "0");
    EXPECT_EQ(disk["children"][0]["properties"]["startSector"], "2048");
    EXPECT_EQ(tree["tree"]["children"][1]["children"][0]["target"], "drive:D:");
}

// An image the user may not read is named with the reason, also for root's
// tests: the program runs as another user.
TEST(ProgramAsAnotherUser, AnImageItCannotReadIsNamed) {
    const fs::path setpriv = fs::exists("/usr/bin/setpriv") ? "/usr/bin/setpriv" : "/bin/setpriv";
    if (::geteuid() != 0 || !fs::exists(setpriv)) GTEST_SKIP() << "needs root and setpriv to run as another user";
    TempDir dir;
    // Others may pass through the folder but not list it, and the image itself has no permissions
    // at all.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path image = dir / "locked.img";
    MakeSparseFile(image, 1 << 20);
    fs::permissions(image, fs::perms::none);
    const std::vector<std::string> asNobody{setpriv.string(), "--reuid=65534", "--regid=65534", "--clear-groups"};
    const std::map<std::string, std::string> environment{{"XDG_DATA_HOME", "/nonexistent"}};
    auto version = asNobody;
    version.insert(version.end(), {kProgram.string(), "--version"});
    // A first run with --version shows whether the other user can start the built program at all.
    // If it cannot, the test is skipped and not failed.
    if (RunProgram(version, environment, dir.path()).exitCode != 0)
        GTEST_SKIP() << "the built program cannot be run by another user here";
    auto args = asNobody;
    args.insert(args.end(), {kProgram.string(), "--no-devices", "--image", image.string(), "drives"});
    const auto result = RunProgram(args, environment, dir.path());
    // Exit code 2 for an image that cannot be read.
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_NE(result.err.find("Cannot read the image " + image.string() + ": Permission denied."), std::string::npos)
        << result.err;
    // The command line registers nothing with the desktop.
    EXPECT_EQ(result.err.find("could not be registered"), std::string::npos) << result.err;
}

namespace {

// A FAT32 volume of 1 TiB, all of it sparse but the boot sector and the
// first FAT entries: every scan over it runs for minutes, reading zeros.
// With no media byte at the second FAT's start and none in the boot sector
// either, Basic Search works its parameters out from the directories.
void MakeHugeSparseFat32(const fs::path& image) {
    // 2^31 sectors of 512 bytes is 1 TiB. The FAT then needs (2^31 / 64 clusters × 4 bytes + 511)
    // / 512 = 262,144 sectors.
    constexpr std::uint64_t kSectors = std::uint64_t{1} << 31;
    constexpr std::uint32_t kSpc = 64, kReserved = 32;
    constexpr std::uint32_t kFatSectors = static_cast<std::uint32_t>((kSectors / kSpc * 4 + 511) / 512);
    std::vector<std::uint8_t> boot(512, 0);
    // Writes `value` little-endian over `bytes` bytes starting at `at`.
    auto put = [&](std::size_t at, std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) boot[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    // The label at byte 71 takes 11 characters and the type text the next 8, so the 19 characters
    // reach byte 89.
    const std::string oem = "MSWIN4.1", label = "NO NAME    FAT32   ";
    boot[0] = 0xEB, boot[1] = 0x58, boot[2] = 0x90;
    std::copy(oem.begin(), oem.end(), boot.begin() + 3);
    // These are standard FAT32 fields: byte 11 holds bytes per sector, 13 sectors per cluster, 14
    // reserved sectors, 16 the number of FATs, and 21 the media byte, left at zero.
    put(11, 512, 2), put(13, kSpc, 1), put(14, kReserved, 2), put(16, 2, 1), put(21, 0x00, 1);
    // Byte 24 holds sectors per track, 26 heads, 32 total sectors, 36 sectors per FAT, and 44 the
    // root folder's cluster, 2.
    put(24, 63, 2), put(26, 255, 2), put(32, kSectors, 4), put(36, kFatSectors, 4), put(44, 2, 4);
    // Byte 48 holds the FSInfo sector, 50 the backup boot sector, 64 the drive number, 66 the
    // extended boot signature, and 67 the serial.
    put(48, 1, 2), put(50, 6, 2), put(64, 0x80, 1), put(66, 0x29, 1), put(67, 0x1234, 4);
    std::copy(label.begin(), label.end(), boot.begin() + 71);
    put(510, 0xAA55, 2);
    // Only the two written areas take disk space.
    MakeSparseFile(image, kSectors * 512);
    WriteAt(image, 0, boot);
    // The first FAT begins at byte 16,384, sector 32. It gets three 4-byte entries, the third for
    // the root folder's cluster 2. The second FAT, 262,144 sectors later, stays zero.
    WriteAt(image, std::uint64_t{kReserved} * 512, {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F});
}

}  // namespace

// Ctrl-C during a long scan: the command ends at once with the exit code a
// shell gives an interrupted program and says what became of the work; the
// saving command leaves no file behind.
TEST(ProgramInterrupted, CtrlCDuringTheScanEndsEveryLongCommandPromptly) {
    TempDir dir;
    const fs::path image = dir / "huge.img";
    MakeHugeSparseFat32(image);
    struct Case {
        std::vector<std::string> args;
        // Each marker is text on standard error that shows once the scan has begun.
        const char* marker;   // shows once the scan runs
        const char* message;
    };
    const fs::path dest = dir / "out";
    const std::vector<Case> cases{
        {{"basic", "drive:D:"}, "Calculating Partition Params", "Interrupted: the folders found so far are shown."},
        {{"extract", "drive:D:", "--all", "--dest", dest.string()},
         "Calculating Partition Params",
         "Interrupted during the search; nothing was saved."},
        {{"deep", "drive:D:"}, "Validating Partition", "Stopped: the folders found so far are shown."},
        {{"photo", "drive:D:", "--dest", dest.string()}, "(Currently performing Search", "Interrupted: 0 files carved"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{kProgram.string(), "--no-devices", "--volume", image.string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        TempDir scratch;
        // Each case gets its own scratch folder and data home. SIGINT goes 300 ms after the
        // marker, and 30 s is allowed for the marker and again after the signal.
        const auto result = RunProgramAndSignal(argv, {{"XDG_DATA_HOME", (scratch / "data").string()}}, scratch.path(),
                                                c.marker, SIGINT, std::chrono::milliseconds(300),
                                                std::chrono::seconds(30));
        const std::string what = c.args.front();
        // ASSERT stops the whole test, because without the signal the remaining checks say
        // nothing.
        ASSERT_TRUE(result.signalSent) << what << ": no \"" << c.marker << "\" while it ran\n" << result.err;
        EXPECT_FALSE(result.killed) << what << ": still running 30 s after Ctrl-C\n" << result.err;
        // Signal 0 with exit code 130 means the program caught SIGINT and exited by itself with
        // 128 + 2.
        EXPECT_EQ(result.signal, 0) << what;
        EXPECT_EQ(result.exitCode, 130) << what << "\n" << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << what << "\n" << result.err;
    }
    // Nothing was saved, not even in part.
    if (fs::exists(dest)) {
        for (const auto& entry : fs::recursive_directory_iterator(dest)) {
            EXPECT_FALSE(entry.is_regular_file()) << entry.path();
        }
    }
}
