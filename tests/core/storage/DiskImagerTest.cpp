/*
 * Tests ImageDisk and RescueMap. ImageDisk copies a SectorSource into a sparse image file and
 * keeps its progress in a ddrescue-style map. RescueMap holds that map as runs of sectors, each
 * with a status. Several tests wrap an in-memory card of pseudo-random bytes in FaultySectorSource
 * to add unreadable ranges, a device that vanishes, or read counting. They then check the image
 * bytes, the returned outcome and the map reloaded from disk against each other. A stop, a lost
 * device or a full destination is followed by a second ImageDisk call on the same image and map,
 * which must finish the copy. The last test hands the map to ddrescuelog and ddrescue.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>

#include "storage/DiskImager.h"
#include "storage/RescueMap.h"
#include "support/TestSupport.h"

namespace vantorell {
namespace {

// The read-count test expects 2048 sectors per first-pass read. At that size 24000 sectors take 12
// reads: eleven full blocks of 2048 and a last one of 1472.
constexpr std::uint64_t kSectors = 24000;  // 12 MB: several first-pass blocks and skips

// A card's worth of bytes: every sector different, with empty stretches as
// on a real card (they become holes in the image).
std::vector<std::uint8_t> CardBytes(std::uint64_t sectors = kSectors) {
    // The vector starts as all zeros, and the loop fills only the sectors outside the empty
    // stretch.
    std::vector<std::uint8_t> bytes(sectors * kSectorSize);
    // The seed is fixed, so every call returns the same card and separate copies can be compared
    // byte for byte.
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint64_t sector = i / kSectorSize;
        // Sectors 6000 to 9999 stay zero, 4000 sectors in all; the imaging test expects them to
        // become a hole. The generator does not advance inside the stretch.
        if (sector >= 6000 && sector < 10000) continue;
        // This is a linear congruential step on 32 bits; unsigned wraparound is defined. Each byte
        // takes bits 16 to 23 of the new state.
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<std::uint8_t>(x >> 16);
    }
    return bytes;
}

// Stops the copy once it has made `after` reads, as Ctrl-C would.
class StoppingSource final : public SectorSource {
public:
    // The inner source is held by shared_ptr, so a test can keep its own handle to a
    // FaultySectorSource and ask it for its read count.
    StoppingSource(std::shared_ptr<SectorSource> inner, std::uint64_t after) : inner_(std::move(inner)), after_(after) {}
    Result<std::size_t> read(std::uint64_t first, std::span<std::uint8_t> buffer) override {
        // The stop is requested before the read is passed on, so the read that reaches the count
        // still returns its data. With after = 1, the first read both succeeds and raises the
        // stop. ImageDisk only sees the stop through token().
        if (++reads_ >= after_) stop_.request_stop();
        return inner_->read(first, buffer);
    }
    std::uint64_t sectorCount() const override { return inner_->sectorCount(); }
    // This token is passed to ImageDisk; the default-constructed token used in the other calls can
    // never be stopped.
    std::stop_token token() const { return stop_.get_token(); }

private:
    std::shared_ptr<SectorSource> inner_;
    std::uint64_t after_;
    // Counts the reads forwarded so far, including the one that requested the stop.
    std::uint64_t reads_ = 0;
    std::stop_source stop_;
};

// "part14.img" (built by appending: GCC 12 warns falsely on a + chain).
std::string Named(const char* prefix, std::uint64_t number, const char* extension) {
    std::string name = prefix;
    name += std::to_string(number);
    name += extension;
    return name;
}

// SectorRange is inclusive at both ends: {3000, 3100} yields 101 sectors and {0, 0} yields sector
// 0 alone.
std::set<std::uint64_t> SectorsOf(const std::vector<SectorRange>& ranges) {
    std::set<std::uint64_t> sectors;
    for (const auto& r : ranges)
        for (std::uint64_t s = r.first; s <= r.last; ++s) sectors.insert(s);
    return sectors;
}

// UnreadableSectors ranges are a first sector plus a count, so the end is excluded. Both overloads
// produce plain sector sets so that injected and reported faults can be compared directly.
std::set<std::uint64_t> SectorsOf(const UnreadableSectors& unreadable) {
    std::set<std::uint64_t> sectors;
    for (const auto& r : unreadable.ranges())
        for (std::uint64_t s = r.first; s < r.first + r.count; ++s) sectors.insert(s);
    return sectors;
}

// The image holds the source's bytes in every sector but the bad ones,
// which are zero.
void ExpectImageOf(const std::vector<std::uint8_t>& source, const std::filesystem::path& image,
                   const std::set<std::uint64_t>& bad) {
    const auto bytes = test::ReadFileBytes(image);
    // The image must be exactly as long as the source; a bad last sector still takes its place as
    // zeros.
    ASSERT_EQ(bytes.size(), source.size());
    std::uint64_t wrong = 0;
    for (std::uint64_t s = 0; s < source.size() / kSectorSize; ++s) {
        const auto* got = bytes.data() + s * kSectorSize;
        // A bad sector must read as all zero bytes, and every other sector must equal the source's
        // bytes.
        const bool same = bad.contains(s) ? std::all_of(got, got + kSectorSize, [](std::uint8_t b) { return b == 0; })
                                          : std::equal(got, got + kSectorSize, source.data() + s * kSectorSize);
        // Only the first five wrong sectors are reported, so a wholly wrong image cannot flood the
        // log; wrong still counts all of them.
        if (!same && wrong++ < 5) ADD_FAILURE() << "sector " << s << (bad.contains(s) ? " is not zero" : " differs");
    }
    EXPECT_EQ(wrong, 0u);
}

struct FaultCase {
    const char* what;
    std::vector<SectorRange> bad;
};

const std::vector<FaultCase>& FaultCases() {
    // The cases are built once, on the first call. Sectors 0 and kSectors - 1 test both ends of
    // the card. The run 4000 to 4399 spans the 4096 boundary between the second and third
    // 2048-sector blocks. The run 7000 to 7099 lies inside the zero stretch, so it must be mapped
    // bad even though the image holds zeros there either way. The run 14000 to 17999 is 4000
    // sectors in a row.
    static const std::vector<FaultCase> cases{
        {"an intact card", {}},
        {"scattered single sectors", {{0, 0}, {777, 777}, {2048, 2048}, {12001, 12001}, {kSectors - 1, kSectors - 1}}},
        {"a run across block ends and a second one in the empty stretch", {{4000, 4399}, {7000, 7099}}},
        {"a long bad stretch that the first pass skips past", {{14000, 17999}, {18500, 18500}}},
    };
    return cases;
}

TEST(ImageDisk, CopiesEverythingReadableAndMapsExactlyTheUnreadableSectors) {
    const auto card = CardBytes();
    for (const auto& c : FaultCases()) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        auto inner = std::make_shared<MemorySectorSource>(card);
        FaultySectorSource source(inner, c.bad);
        // The last two arguments are left empty; with a default stop token nothing can stop the
        // copy.
        auto outcome = ImageDisk(source, dir / "card.img", dir / "card.img.map", {}, {});
        ASSERT_TRUE(outcome) << outcome.error().message;
        EXPECT_EQ(outcome->end, ImagingEnd::Finished);
        const auto bad = SectorsOf(c.bad);
        ExpectImageOf(card, dir / "card.img", bad);
        // The reported set must be exactly the injected sectors: no good sector is called bad and
        // no bad one is missed.
        EXPECT_EQ(SectorsOf(outcome->unreadable), bad);
        EXPECT_TRUE(outcome->notRead.empty());
        EXPECT_EQ(outcome->status.unreadableBytes, bad.size() * kSectorSize);
        // The byte counters split the card. For the scattered case, 5 bad sectors give 5 ×
        // kSectorSize unreadable bytes and 23995 × kSectorSize rescued bytes.
        EXPECT_EQ(outcome->status.rescuedBytes, (kSectors - bad.size()) * kSectorSize);

        auto map = RescueMap::Load(dir / "card.img.map");
        ASSERT_TRUE(map) << map.error().message;
        EXPECT_EQ(map->sectorCount(), kSectors);
        // The map counts as finished while unfinished() still lists the bad sectors, so the two
        // are checked separately.
        EXPECT_TRUE(map->finished());
        EXPECT_EQ(SectorsOf(map->unfinished()), bad);
        EXPECT_EQ(map->position.status, '+');
        // The empty stretch was not written: it is a hole.
        struct stat info {};
        ASSERT_EQ(::stat((dir / "card.img").c_str(), &info), 0);
        // On Linux st_blocks counts 512-byte units. The image may take at most the card's size
        // less 3900 sectors, so nearly all of the 4000 empty sectors must be unallocated, with 100
        // sectors of slack.
        EXPECT_LE(static_cast<std::uint64_t>(info.st_blocks) * 512, card.size() - 3900 * kSectorSize);
    }
}

// Splitting a failed block costs reads; a good block costs one.
TEST(ImageDisk, ReadsAnIntactCardInLargeBlocksAndABadSectorInFewReads) {
    const auto card = CardBytes();
    test::TempDir dir;
    auto inner = std::make_shared<MemorySectorSource>(card);
    FaultySectorSource intact(inner, std::vector<SectorRange>{});
    ASSERT_TRUE(ImageDisk(intact, dir / "a.img", dir / "a.map", {}, {}));
    // (24000 + 2047) / 2048 = 12. An intact card costs one read per 2048-sector block, with the
    // short last block rounded up.
    EXPECT_EQ(intact.reads(), (kSectors + 2047) / 2048);
    // Both sources share one inner card, so the only difference between the two copies is the bad
    // sector.
    FaultySectorSource one(inner, std::vector<SectorRange>{{5000, 5000}});
    ASSERT_TRUE(ImageDisk(one, dir / "b.img", dir / "b.map", {}, {}));
    // Sector 5000 falls in the block from 4096 to 6143. Finding it within that block may cost
    // fewer than 120 extra reads.
    EXPECT_LT(one.reads(), intact.reads() + 120);
}

// Ctrl-C at any read, then the same command again: the same image and map
// as a copy that was never stopped.
TEST(ImageDisk, AStoppedCopyResumedEqualsAnUnbrokenOne) {
    const auto card = CardBytes();
    // The bad sectors are sector 0, 101 sectors from 3000, 4000 sectors from 14000, and the last
    // sector.
    const std::vector<SectorRange> bad{{0, 0}, {3000, 3100}, {14000, 17999}, {kSectors - 1, kSectors - 1}};
    test::TempDir dir;
    auto inner = std::make_shared<MemorySectorSource>(card);
    FaultySectorSource whole(inner, bad);
    ASSERT_TRUE(ImageDisk(whole, dir / "whole.img", dir / "whole.map", {}, {}));
    const auto wholeMap = RescueMap::Load(dir / "whole.map");
    ASSERT_TRUE(wholeMap);
    const auto wholeImage = test::ReadFileBytes(dir / "whole.img");
    // The unbroken copy's read count sets the later stop points and caps the resumed run.
    const std::uint64_t reads = whole.reads();

    // The stop points run from the very first read to three reads before the unbroken copy would
    // end.
    for (const std::uint64_t stopAt : {std::uint64_t{1}, std::uint64_t{5}, std::uint64_t{14}, reads / 3, reads / 2,
                                       reads - 3}) {
        SCOPED_TRACE("stopped at read " + std::to_string(stopAt));
        // Each stop point gets its own image and map, so the rounds cannot affect each other.
        const auto image = dir / Named("part", stopAt, ".img");
        const auto mapPath = dir / Named("part", stopAt, ".map");
        // Each round gets a fresh faulty source, so its read count starts at zero; StoppingSource
        // takes it by shared_ptr.
        auto faulty = std::make_shared<FaultySectorSource>(inner, bad);
        StoppingSource stopping(faulty, stopAt);
        // Being stopped is a successful result with an end reason, not an error, so first must
        // hold a value.
        auto first = ImageDisk(stopping, image, mapPath, {}, stopping.token());
        ASSERT_TRUE(first) << first.error().message;
        EXPECT_EQ(first->end, ImagingEnd::Stopped);
        EXPECT_FALSE(first->notRead.empty());
        // What the map calls copied is in the image already.
        auto partial = RescueMap::Load(mapPath);
        ASSERT_TRUE(partial);
        const auto partImage = test::ReadFileBytes(image);
        // Only Finished blocks are checked. block.end() serves as one past the last sector, so the
        // bytes compared are first × kSectorSize up to end() × kSectorSize.
        for (const auto& block : partial->blocks())
            if (block.status == RescueStatus::Finished) {
                ASSERT_TRUE(std::equal(partImage.begin() + static_cast<std::ptrdiff_t>(block.first * kSectorSize),
                                       partImage.begin() + static_cast<std::ptrdiff_t>(block.end() * kSectorSize),
                                       card.begin() + static_cast<std::ptrdiff_t>(block.first * kSectorSize)));
            }

        // The resume uses a plain faulty source with no stop, over the same card and bad ranges.
        FaultySectorSource again(inner, bad);
        auto second = ImageDisk(again, image, mapPath, {}, {});
        ASSERT_TRUE(second) << second.error().message;
        EXPECT_EQ(second->end, ImagingEnd::Finished);
        // The image must be byte for byte the unbroken one, including the zeros in bad sectors.
        EXPECT_EQ(test::ReadFileBytes(image), wholeImage);
        auto resumed = RescueMap::Load(mapPath);
        ASSERT_TRUE(resumed);
        // The block list and the position line must also match, so the resumed map cannot be told
        // from the unbroken one.
        EXPECT_EQ(resumed->blocks(), wholeMap->blocks());
        EXPECT_EQ(resumed->position.byte, wholeMap->position.byte);
        EXPECT_EQ(resumed->position.status, wholeMap->position.status);
        // The second run read only what the first had left.
        EXPECT_LT(again.reads(), reads);
    }
}

// A card pulled out part way: the copy ends at once (not a read of every
// remaining sector), nothing is called unreadable that was not, and the
// copy goes on when the card is back.
TEST(ImageDisk, ADeviceThatVanishesEndsTheCopyAndTheCopyResumes) {
    const auto card = CardBytes();
    // Two bad runs: sectors 3000 to 3001 and 20000 to 20010.
    const std::vector<SectorRange> bad{{3000, 3001}, {20000, 20010}};
    test::TempDir dir;
    auto inner = std::make_shared<MemorySectorSource>(card);
    for (const std::uint64_t vanishAfter : {std::uint64_t{1}, std::uint64_t{3}, std::uint64_t{12}, std::uint64_t{30}}) {
        SCOPED_TRACE("vanishes after " + std::to_string(vanishAfter) + " reads");
        const auto image = dir / Named("v", vanishAfter, ".img");
        const auto mapPath = dir / Named("v", vanishAfter, ".map");
        // The third argument makes FaultySectorSource vanish after that many reads.
        FaultySectorSource vanishing(inner, bad, vanishAfter);
        auto first = ImageDisk(vanishing, image, mapPath, {}, {});
        ASSERT_TRUE(first) << first.error().message;
        EXPECT_EQ(first->end, ImagingEnd::DeviceGone);
        // At most five reads may follow the vanishing, rather than a read of every remaining
        // sector.
        EXPECT_LT(vanishing.reads(), vanishAfter + 6);
        const auto badSet = SectorsOf(bad);
        // This is only a subset check. The first run may not have reached a bad range, but any
        // sector it did call unreadable must be truly bad.
        for (const auto s : SectorsOf(first->unreadable)) EXPECT_TRUE(badSet.contains(s)) << s;

        FaultySectorSource back(inner, bad);
        auto second = ImageDisk(back, image, mapPath, {}, {});
        ASSERT_TRUE(second) << second.error().message;
        EXPECT_EQ(second->end, ImagingEnd::Finished);
        ExpectImageOf(card, image, badSet);
        // Once resumed, exactly the injected sectors are unreadable: none lost and none added by
        // the interruption.
        EXPECT_EQ(SectorsOf(second->unreadable), badSet);
    }
}

// The destination fills up part way (a file size limit stands for a full
// disk): the copy ends with the reason, the map calls copied only sectors
// that are in the image, and the same command with room again finishes it.
TEST(ImageDisk, AFullDestinationLeavesAMapThatClaimsOnlyWhatWasWritten) {
    const auto card = CardBytes();
    test::TempDir dir;
    const auto image = dir / "card.img";
    const auto mapPath = dir / "card.img.map";
    // A copy not begun, so that nothing sizes the image under the limit.
    test::MakeSparseFile(image, card.size());
    // A fresh kSectors map is saved next to the full-size sparse image before the limit is
    // lowered.
    ASSERT_TRUE(RescueMap(kSectors).save(mapPath.string()));
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit lowered = saved;
    // Only the soft limit is lowered, so the hard limit still allows it to be raised back below.
    lowered.rlim_cur = (5u << 20) + 4096;  // inside a block of the first pass
    // A write past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. Ignoring it
    // makes the write fail with EFBIG instead.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    MemorySectorSource source(card);
    auto full = ImageDisk(source, image, mapPath, {}, {});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    ASSERT_FALSE(full);
    // The failed write must surface as NoSpace, the same code a full disk gives.
    EXPECT_EQ(full.error().code, ErrorCode::NoSpace) << full.error().message;

    auto map = RescueMap::Load(mapPath.string());
    ASSERT_TRUE(map) << map.error().message;
    const auto bytes = test::ReadFileBytes(image);
    ASSERT_EQ(bytes.size(), card.size());
    std::uint64_t copied = 0, wrong = 0;
    // Only sectors the map calls Finished are compared; the others may hold anything.
    for (std::uint64_t s = 0; s < kSectors; ++s) {
        if (map->statusOf(s) != RescueStatus::Finished) continue;
        ++copied;
        if (!std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(s * kSectorSize),
                        bytes.begin() + static_cast<std::ptrdiff_t>((s + 1) * kSectorSize),
                        card.begin() + static_cast<std::ptrdiff_t>(s * kSectorSize)) &&
            wrong++ < 5)
            ADD_FAILURE() << "sector " << s << " is called copied but differs";
    }
    EXPECT_EQ(wrong, 0u);
    // The map must credit at least 5 × 2048 sectors, keeping the writes that succeeded before the
    // limit, and it must not claim the whole card.
    EXPECT_GE(copied, 5u * 2048);
    EXPECT_LT(copied, kSectors);

    // The same source with the limit lifted: the copy picks up from the saved map and finishes.
    auto resumed = ImageDisk(source, image, mapPath, {}, {});
    ASSERT_TRUE(resumed) << resumed.error().message;
    EXPECT_EQ(resumed->end, ImagingEnd::Finished);
    ExpectImageOf(card, image, {});
}

TEST(ImageDisk, RefusesAMapOfAnotherSourceAndASymlinkedImage) {
    test::TempDir dir;
    auto inner = std::make_shared<MemorySectorSource>(CardBytes(100));
    // A 99-sector map is saved for a 100-sector source.
    RescueMap other(99);
    ASSERT_TRUE(other.save(dir / "card.map"));
    auto refused = ImageDisk(*inner, dir / "card.img", dir / "card.map", {}, {});
    ASSERT_FALSE(refused);
    // The message text "not of this one" marks the refusal as a size mismatch.
    EXPECT_NE(refused.error().message.find("not of this one"), std::string::npos) << refused.error().message;

    // link.img points at a path that does not exist.
    std::filesystem::create_symlink(dir / "elsewhere", dir / "link.img");
    auto linked = ImageDisk(*inner, dir / "link.img", dir / "link.map", {}, {});
    ASSERT_FALSE(linked);
    // The refused call must not create the file the link points to.
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

TEST(RescueMap, SetsAndMergesBlocks) {
    // A new map is a single NonTried block over all 100 sectors.
    RescueMap map(100);
    map.set(10, 10, RescueStatus::Finished);
    map.set(20, 5, RescueStatus::Finished);  // joins the block before
    map.set(50, 1, RescueStatus::BadSector);
    map.set(95, 50, RescueStatus::NonTrimmed);  // clipped at the end
    // Untouched stretches stay NonTried. The run of 5 at 20 adjoins the Finished run 10 to 19 and
    // merges into {10, 15}. The set at 95 for 50 sectors keeps only 5, up to sector 100.
    EXPECT_EQ(map.blocks(), (std::vector<RescueBlock>{{0, 10, RescueStatus::NonTried},
                                                      {10, 15, RescueStatus::Finished},
                                                      {25, 25, RescueStatus::NonTried},
                                                      {50, 1, RescueStatus::BadSector},
                                                      {51, 44, RescueStatus::NonTried},
                                                      {95, 5, RescueStatus::NonTrimmed}}));
    // A set over the whole range replaces every block with one.
    map.set(0, 100, RescueStatus::Finished);
    EXPECT_EQ(map.blocks(), (std::vector<RescueBlock>{{0, 100, RescueStatus::Finished}}));
    EXPECT_TRUE(map.finished());
}

// A map as GNU ddrescue writes it, and one whose blocks are not whole
// sectors: a sector is copied only when all of it is.
TEST(RescueMap, ReadsDdrescueMaps) {
    // The position line gives byte, status letter and pass. Each block line gives a byte offset, a
    // byte size and a status, in hex.
    auto map = RescueMap::Parse(
        "# Mapfile. Created by GNU ddrescue version 1.27\n"
        "# Command line: ddrescue /dev/sdb card.img card.map\n"
        "# current_pos  current_status  current_pass\n"
        "0x00010000     ?               2\n"
        "#      pos        size  status\n"
        "0x00000000  0x00000300  +\n"   // 1.5 sectors: the second is only half copied
        "0x00000300  0x00000100  -\n"
        "0x00001000  0x00001000  *\n"   // after a gap, which was never tried
        "0x00002000  0x00000400  /\n");
    ASSERT_TRUE(map) << map.error().message;
    EXPECT_EQ(map->position.byte, 0x10000u);
    EXPECT_EQ(map->position.status, '?');
    EXPECT_EQ(map->position.pass, 2);
    // The expected blocks use 0x200-byte sectors. Sector 0 is wholly '+'. Sector 1 is half '+' and
    // half '-', so it becomes BadSector, not Finished. The gap from 0x400 to 0x1000 becomes 6
    // NonTried sectors. '*' maps to NonTrimmed and '/' to NonScraped.
    EXPECT_EQ(map->blocks(), (std::vector<RescueBlock>{{0, 1, RescueStatus::Finished},
                                                       {1, 1, RescueStatus::BadSector},
                                                       {2, 6, RescueStatus::NonTried},
                                                       {8, 8, RescueStatus::NonTrimmed},
                                                       {16, 2, RescueStatus::NonScraped}}));
    // And back: what it writes it reads the same.
    auto again = RescueMap::Parse(map->format({"written again"}));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->blocks(), map->blocks());
}

TEST(RescueMap, RefusesWhatIsNotAMap) {
    // 0x10 plus 0xFFFFFFFFFFFFFFFF overflows 64 bits, so that block's end cannot be represented.
    // The junk case passes its length explicitly so the embedded zero bytes stay in the string.
    const std::vector<std::pair<const char*, std::string>> cases{
        {"empty", ""},
        {"no position line", "# only comments\n"},
        {"a bad status", "0 ? 1\n0 0x200 x\n"},
        {"a block of size 0", "0 ? 1\n0 0 +\n"},
        {"blocks overlapping", "0 ? 1\n0 0x400 +\n0x200 0x200 -\n"},
        {"a size past any position", "0 ? 1\n0x10 0xFFFFFFFFFFFFFFFF +\n"},
        {"not numbers", "0 ? 1\nzero one +\n"},
        {"a short block line", "0 ? 1\n0 +\n"},
        {"binary junk", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10)},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(RescueMap::Parse(text));
    }
}

// The searches over an image whose copy did not finish fail on every sector
// that the map does not mark as copied.
TEST(RescueMap, MarksTheSectorsNeverCopiedAsUnreadable) {
    auto map = std::make_shared<RescueMap>(100);
    map->set(0, 40, RescueStatus::Finished);
    map->set(40, 2, RescueStatus::BadSector);
    map->set(42, 50, RescueStatus::Finished);
    // Returns a predicate on sector numbers that is true for the sectors the map does not hold as
    // Finished.
    const auto unreadable = NotCopiedSectors(map);
    std::vector<std::uint64_t> marked;
    // Asking up to sector 109 also covers sectors past the map's end, which the expected list
    // leaves unmarked.
    for (std::uint64_t s = 0; s < 110; ++s)
        if (unreadable(s)) marked.push_back(s);
    // Sectors 40 and 41 are BadSector; sectors 92 to 99 were never set and stay NonTried.
    std::vector<std::uint64_t> expected{40, 41};
    for (std::uint64_t s = 92; s < 100; ++s) expected.push_back(s);
    EXPECT_EQ(marked, expected);
}

TEST(ImageSpace, CountsOnlyTheDataOfASparseSourceAndRefusesWhatDoesNotFit) {
    test::TempDir dir;
    const auto source = dir / "sparse.img";
    test::MakeSparseFile(source, 64ull << 20);
    // The sparse file is 64 MiB, with 1 MiB of data written at 8 MiB.
    test::WriteAt(source, 8ull << 20, std::vector<std::uint8_t>(1 << 20, 0xAB));
    RescueMap map((64ull << 20) / kSectorSize);
    const auto needed = ImageBytesNeeded(map, source, 0);
    // The estimate must follow the allocated data, near the 1 MiB written, not the file's 64 MiB
    // length.
    EXPECT_GE(needed, 1u << 20);
    EXPECT_LT(needed, 4u << 20);
    map.set(0, (32ull << 20) / kSectorSize, RescueStatus::Finished);  // copied already
    // Exactly 32 MiB is expected: the half of the map not yet Finished.
    EXPECT_EQ(ImageBytesNeeded(map, "", 0), 32ull << 20);

    // An empty optional means the request fits; otherwise the optional carries a message.
    EXPECT_FALSE(ImageSpaceProblem(dir / "card.img", 1 << 20, 1 << 20));
    // 2^60 bytes cannot fit, and the message must name the image's folder.
    const auto problem = ImageSpaceProblem(dir / "card.img", 1ull << 60, 1ull << 60);
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("Not enough free space in " + dir.path().string()), std::string::npos) << *problem;
    // A folder that does not exist also yields a problem.
    EXPECT_TRUE(ImageSpaceProblem(dir / "no such folder" / "card.img", 1, 1));
}

// GNU ddrescue's own tools read the map and agree with it, and ddrescue
// finishes a copy that this program began.
TEST(ImageDisk, DdrescueReadsAndContinuesTheMap) {
    VANTORELL_REQUIRE_TOOL("ddrescuelog");
    VANTORELL_REQUIRE_TOOL("ddrescue");
    const auto card = CardBytes();
    test::TempDir dir;
    {
        // The card is written to a raw file so that this program and ddrescue read the same bytes.
        std::ofstream out(dir / "card.raw", std::ios::binary);
        out.write(reinterpret_cast<const char*>(card.data()), static_cast<std::streamsize>(card.size()));
    }
    const std::vector<SectorRange> bad{{100, 103}, {12000, 12000}};
    auto file = FileSectorSource::Open(dir / "card.raw");
    ASSERT_TRUE(file);
    // The owning pointer that Open returns is moved into a shared_ptr, as FaultySectorSource
    // requires.
    FaultySectorSource source(std::shared_ptr<SectorSource>(std::move(*file)), bad);
    ASSERT_TRUE(ImageDisk(source, dir / "card.img", dir / "card.map", {}, {}));
    const auto map = test::Quote((dir / "card.map").string());
    // -t writes ddrescuelog's status summary, which is searched below.
    EXPECT_EQ(test::Shell("ddrescuelog -t " + map + " > " + test::Quote((dir / "status.txt").string())), 0);
    // Nothing left to try: every sector copied or found bad.
    EXPECT_EQ(test::Shell("test -z \"$(ddrescuelog -l'?*/' " + map + ")\""), 0);
    // -l- lists the bad blocks' numbers, one per line, and they must equal the injected sectors.
    EXPECT_EQ(test::Shell("ddrescuelog -l- " + map + " > " + test::Quote((dir / "bad.txt").string())), 0);
    std::ifstream listed(dir / "bad.txt");
    std::set<std::uint64_t> fromDdrescue;
    for (std::uint64_t s; listed >> s;) fromDdrescue.insert(s);
    EXPECT_EQ(fromDdrescue, SectorsOf(bad));
    std::stringstream status;
    status << std::ifstream(dir / "status.txt").rdbuf();
    // Sectors 100 to 103 and 12000 are five sectors in two runs: 5 × 512 = 2560 bytes.
    EXPECT_NE(status.str().find("bad-sector:     2560 B,  in      2 area(s)"), std::string::npos) << status.str();

    // Stopped part way by this program, finished by ddrescue from the
    // intact file: the whole card.
    auto inner = std::make_shared<MemorySectorSource>(card);
    // The copy stops at the fourth read, leaving a partial image and map.
    StoppingSource stopping(inner, 4);
    auto first = ImageDisk(stopping, dir / "half.img", dir / "half.map", {}, stopping.token());
    ASSERT_TRUE(first);
    ASSERT_EQ(first->end, ImagingEnd::Stopped);
    // ddrescue reads the intact raw file, so it finds no bad sectors and can complete the image.
    EXPECT_EQ(test::Shell("ddrescue -q " + test::Quote((dir / "card.raw").string()) + " " +
                          test::Quote((dir / "half.img").string()) + " " + test::Quote((dir / "half.map").string())),
              0);
    EXPECT_EQ(test::ReadFileBytes(dir / "half.img"), card);
    auto finished = RescueMap::Load(dir / "half.map");
    ASSERT_TRUE(finished) << finished.error().message;
    EXPECT_TRUE(finished->finished());
}

}  // namespace
}  // namespace vantorell
