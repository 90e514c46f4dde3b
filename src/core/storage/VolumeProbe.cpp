/*
 * Identifies the file system and partitions of a device stretch through libblkid, and finds mount
 * points and free space. The local Probe class opens, or borrows from a DeviceMap, a read-only
 * descriptor and binds a blkid probe to the stretch's byte range. ProbeVolume and ProbePartitions
 * each build one, switch on superblock or partition probing, run a safe probe and read the values
 * back. ProbeVolume lets the raw boot sector decide a FAT, NTFS or exFAT name and limits blkid to
 * that type, taking only label and serial from blkid. FindMountPoint and FreeBytesAt work apart
 * from blkid, on a mounts file and on statvfs.
 */
#include "storage/VolumeProbe.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/Text.h"
#include "storage/BootSector.h"
#include "storage/DirectReader.h"
#include "storage/ExfatBoot.h"
#include "storage/FileSystemKind.h"

namespace vantorell {

namespace {

// An open, read-only blkid probe over a device entry; closes both on exit.
class Probe {
public:
    // Through the file the device map holds open when it gives one (so that
    // a scan opens its medium once), else through a file opened here.
    explicit Probe(const DeviceEntry& entry, const DeviceMap* map = nullptr) {
        // The map's file is used only for entries with no source of their own, and only when it is
        // a file source. held_ keeps that source alive so its descriptor stays open while the
        // probe uses it.
        if (map != nullptr && !entry.source) {
            if (auto held = map->openFile(entry.linuxPath)) {
                if (const auto* file = dynamic_cast<const FileSectorSource*>(held->get())) {
                    held_ = *held;
                    fd_ = file->descriptor();
                }
            }
        }
        if (fd_ < 0) {
            fd_ = ::open(entry.linuxPath.c_str(), O_RDONLY | O_CLOEXEC);
            // owned_ marks a descriptor opened here; it is the only kind the destructor closes.
            owned_ = fd_ >= 0;
        }
        if (fd_ < 0) return;
        probe_ = blkid_new_probe();
        if (!probe_) return;
        // Start and count are in 512-byte sectors, and blkid gets bytes so that it sees only this
        // stretch; for example, startSector 2048 gives offset 1048576.
        const blkid_loff_t offset = static_cast<blkid_loff_t>(entry.startSector * 512);
        offset_ = static_cast<off_t>(offset);
        const blkid_loff_t size = static_cast<blkid_loff_t>(entry.sectorCount * 512);
        // When binding fails, probe_ goes back to null, which callers test through get().
        if (blkid_probe_set_device(probe_, fd_, offset, size) != 0) {
            blkid_free_probe(probe_);
            probe_ = nullptr;
        }
    }
    ~Probe() {
        if (probe_) blkid_free_probe(probe_);
        if (owned_) ::close(fd_);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    blkid_probe get() const { return probe_; }
    // The stretch's first sector; false when it cannot be read whole.
    bool firstSector(std::array<std::uint8_t, 512>& sector) const {
        if (fd_ < 0) return false;
        // pread reads at offset_ without moving the file position, so a descriptor shared with the
        // map keeps its position.
        return ::pread(fd_, sector.data(), sector.size(), offset_) == static_cast<ssize_t>(sector.size());
    }
    std::string value(const char* name) const {
        const char* data = nullptr;
        std::size_t length = 0;
        // strnlen stops at the first zero within the reported length, so a terminator counted in
        // length is not copied into the string.
        if (blkid_probe_lookup_value(probe_, name, &data, &length) != 0 || !data) return {};
        return std::string(data, strnlen(data, length));
    }

private:
    std::shared_ptr<SectorSource> held_;
    int fd_ = -1;
    bool owned_ = false;
    off_t offset_ = 0;
    blkid_probe probe_ = nullptr;
};

// The file system that the boot sector names, as the partition table walk
// and the scans read it: FAT12, FAT16, FAT32, NTFS or exFAT; empty for
// anything else.
std::string BootSectorFsName(const std::array<std::uint8_t, 512>& sector) {
    const BootSectorKind kind = ClassifyBootSector(sector);
    // EFI and unrecognised boot sectors name nothing here; exFAT is tried only after them.
    if (kind != BootSectorKind::Efi && kind != BootSectorKind::None) return BootSectorKindName(kind);
    if (DecodeExfatBootSector(sector)) return "exFAT";
    return {};
}

// blkid's name for one of those file systems.
const char* BlkidTypeOf(const std::string& fsName) {
    // Every name that is not NTFS or exFAT maps to vfat, blkid's type for all FAT variants.
    switch (FsKindOf(fsName)) {
        case FsKind::Ntfs: return "ntfs";
        case FsKind::Exfat: return "exfat";
        default: return "vfat";
    }
}

}  // namespace

std::string DisplayFsName(const std::string& type, const std::string& version) {
    if (type == "vfat" || type == "msdos") {
        // Example: type "vfat" with version "FAT16" gives "FAT16"; a version that is not a FAT
        // name gives plain "FAT".
        if (IsFatName(version)) return version;
        return "FAT";
    }
    if (type == "ntfs" || type == "ntfs3") return "NTFS";
    if (type == "exfat") return "exFAT";
    if (type.empty()) return "Unknown";
    // Other types pass through unchanged, for example "ext4".
    return type;
}

std::string DisplaySerial(const std::string& uuid) {
    std::string out;
    for (char c : uuid)
        if (c != '-' && c != ':') out.push_back(c);
    return ToUpper(out);
}

VolumeFacts ProbeVolume(const DeviceEntry& entry) { return ProbeVolume(entry, nullptr); }

VolumeFacts ProbeVolume(const DeviceEntry& entry, const DeviceMap* map) {
    VolumeFacts facts;
    facts.fsName = "Unknown";
    Probe probe(entry, map);
    if (!probe.get()) return facts;
    // The boot sector names the file system the way the scans will read it;
    // blkid gives the label and serial, and names every other file system.
    // A volume that also carries another file system's signatures (blkid
    // calls that ambivalent) is still the FAT or NTFS volume its boot
    // sector describes.
    std::array<std::uint8_t, 512> boot{};
    const std::string bootName = probe.firstSector(boot) ? BootSectorFsName(boot) : std::string();
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE | BLKID_SUBLKS_UUID |
                                                       BLKID_SUBLKS_VERSION | BLKID_SUBLKS_USAGE);
    // Partition probing is off, so only the file system is looked at.
    blkid_probe_enable_partitions(probe.get(), 0);
    if (!bootName.empty()) {
        // blkid's filter takes a writable, null-terminated list of names, hence the copy; each
        // name from BlkidTypeOf fits in the seven characters left for text.
        char type[8] = {};
        std::strncpy(type, BlkidTypeOf(bootName), sizeof type - 1);
        char* only[] = {type, nullptr};
        // Limiting blkid to the boot sector's type keeps other signatures on the volume from
        // making the safe probe fail as ambivalent.
        blkid_probe_filter_superblocks_type(probe.get(), BLKID_FLTR_ONLYIN, only);
    }
    // USAGE must be "filesystem", so a stretch that blkid sees as raid, crypto or another usage
    // gives no label or serial.
    const bool probed = blkid_do_safeprobe(probe.get()) == 0 && probe.value("USAGE") == "filesystem";
    // When neither the boot sector nor blkid names a file system, facts stays at "Unknown" with
    // found false.
    if (bootName.empty() && !probed) return facts;
    facts.found = true;
    facts.fsName = !bootName.empty() ? bootName : DisplayFsName(probe.value("TYPE"), probe.value("VERSION"));
    if (probed) {
        facts.label = probe.value("LABEL");
        facts.serial = DisplaySerial(probe.value("UUID"));
    }
    return facts;
}

std::vector<ProbedPartition> ProbePartitions(const DeviceEntry& entry) { return ProbePartitions(entry, nullptr); }

std::vector<ProbedPartition> ProbePartitions(const DeviceEntry& entry, const DeviceMap* map) {
    std::vector<ProbedPartition> out;
    Probe probe(entry, map);
    if (!probe.get()) return out;
    // Superblocks off and partitions on: this probe reads only the table.
    blkid_probe_enable_superblocks(probe.get(), 0);
    blkid_probe_enable_partitions(probe.get(), 1);
    // A non-zero result covers both "nothing found" and errors; either gives an empty list.
    if (blkid_do_safeprobe(probe.get()) != 0) return out;
    blkid_partlist list = blkid_probe_get_partitions(probe.get());
    if (!list) return out;
    const int count = blkid_partlist_numof_partitions(list);
    // At most 128 table entries are looked at.
    for (int i = 0; i < count && i < 128; ++i) {
        blkid_partition part = blkid_partlist_get_partition(list, i);
        if (!part || blkid_partition_is_extended(part)) continue;
        const blkid_loff_t start = blkid_partition_get_start(part);
        const blkid_loff_t size = blkid_partition_get_size(part);
        // Entries with a negative start or no size are dropped; start and size are kept in the
        // units libblkid reports.
        if (start < 0 || size <= 0) continue;
        out.push_back({blkid_partition_get_partno(part), static_cast<std::uint64_t>(start),
                       static_cast<std::uint64_t>(size)});
    }
    return out;
}

std::optional<std::string> FindMountPoint(const std::string& mountsFile, const std::string& devicePath) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The canonical form resolves links such as /dev/disk/by-label names, so the device matches
    // however the mounts file spells it; the error-code forms keep failures from throwing.
    const fs::path wanted = fs::weakly_canonical(devicePath, ec);
    std::ifstream in(mountsFile);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string source, target;
        if (!(fields >> source >> target)) continue;
        // Only sources that are paths can be device nodes; entries such as "proc" or "tmpfs" are
        // skipped.
        if (source.empty() || source[0] != '/') continue;
        std::error_code ec2;
        // The first line whose source matches, literally or after resolving, decides; later mounts
        // of the same device are not looked at.
        if (source != devicePath && fs::weakly_canonical(source, ec2) != wanted) continue;
        // Mount points escape blanks as octal ("\040").
        std::string unescaped;
        for (std::size_t i = 0; i < target.size(); ++i) {
            if (target[i] == '\\' && i + 3 < target.size()) {
                const std::string oct = target.substr(i + 1, 3);
                // Example: "/media/My\040Disk" becomes "/media/My Disk"; a backslash not followed
                // by three octal digits is kept as it is.
                if (oct.size() == 3 && oct.find_first_not_of("01234567") == std::string::npos) {
                    unescaped.push_back(static_cast<char>(std::stoi(oct, nullptr, 8)));
                    i += 3;
                    continue;
                }
            }
            unescaped.push_back(target[i]);
        }
        return unescaped;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> FreeBytesAt(const std::string& mountPoint) {
    struct statvfs info {};
    if (::statvfs(mountPoint.c_str(), &info) != 0) return std::nullopt;
    // f_bavail counts the blocks available to unprivileged users, in units of f_frsize; for
    // example, 1000 blocks of 4096 bytes give 4096000.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace vantorell
