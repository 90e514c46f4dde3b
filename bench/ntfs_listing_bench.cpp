// Basic Search of real NTFS cards (made with mkntfs and filled through
// ntfs-3g, 20 files per folder) as the command line runs it, the MFT walk
// and the full listing printed, against The Sleuth Kit's `fls -r -p` over
// the same image in the same run. Prints the time of both and their ratio
// at 5,000, 40,000 and 80,000 files (goal: within 2 times fls at every
// size, growing linearly), and `extract --all` against `tsk_recover -e`
// (goal: within 1.5 times).
//
// Needs mkntfs, ntfs-3g with /dev/fuse (run as root) and fls/tsk_recover
// (Debian package sleuthkit: `bash scripts/install-deps.sh --bench`);
// without them it says so and ends. The
// images are kept in $TMPDIR/vantorell-ntfs-listing between runs.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

int Run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Have(const std::string& tool) { return Run("command -v " + tool + " >/dev/null 2>&1") == 0; }

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The card with `files` files in folders of 20, made once.
bool MakeCard(const fs::path& image, int files) {
    if (fs::exists(image)) return true;
    const fs::path mount = image.string() + ".mnt";
    const fs::path partial = image.string() + ".part";
    fs::create_directories(mount);
    const std::uint64_t bytes = (256ull << 20) + static_cast<std::uint64_t>(files) * 4096;
    if (Run("truncate -s " + std::to_string(bytes) + " " + Quote(partial.string())) != 0) return false;
    if (Run("mkntfs -F -Q -q -c 4096 " + Quote(partial.string()) + " >/dev/null 2>&1") != 0) return false;
    if (Run("ntfs-3g " + Quote(partial.string()) + " " + Quote(mount.string())) != 0) return false;
    // One shell loop: folders of 20 small files (one cluster each).
    const std::string script = "cd " + Quote(mount.string()) + " && i=0; while [ $i -lt " +
                               std::to_string(files / 20) +
                               " ]; do mkdir d$i && for j in 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19; do "
                               "printf 'file %s %s' $i $j > d$i/IMG_$j.JPG; done; i=$((i+1)); done";
    const bool filled = Run("sh -c " + Quote(script)) == 0;
    Run("umount " + Quote(mount.string()) + " 2>/dev/null || fusermount -u " + Quote(mount.string()));
    fs::remove(mount);
    if (!filled) return false;
    fs::rename(partial, image);
    return true;
}

// The best wall-clock time of `rounds` runs of a shell command, in seconds.
double BestOf(const std::string& command, int rounds) {
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (Run(command) != 0) return -1;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

}  // namespace

int main(int, char** argv) {
    for (const char* tool : {"mkntfs", "ntfs-3g", "fls", "tsk_recover"}) {
        if (!Have(tool)) {
            std::printf("ntfs_listing_bench: %s is missing (bash scripts/install-deps.sh --bench); nothing measured.\n", tool);
            return 0;
        }
    }
    const fs::path vantorell = fs::canonical("/proc/self/exe").parent_path() / "vantorell";
    if (!fs::exists(vantorell)) {
        std::printf("ntfs_listing_bench: build the vantorell program first (%s).\n", vantorell.c_str());
        return 1;
    }
    (void)argv;
    const char* tmp = std::getenv("TMPDIR");
    const fs::path dir = fs::path(tmp ? tmp : "/tmp") / "vantorell-ntfs-listing";
    fs::create_directories(dir);

    std::printf("NTFS Basic Search (walk and full listing) against fls -r -p, best of 3 (warm page cache)\n");
    std::printf("   files   vantorell basic   fls -r -p   ratio (goal <= 2)   per 1,000 files\n");
    double firstPerThousand = 0;
    for (int files : {5000, 40000, 80000}) {
        const fs::path image = dir / ("card-" + std::to_string(files) + ".img");
        if (!MakeCard(image, files)) {
            std::printf("could not make the %d-file card (ntfs-3g needs /dev/fuse and root)\n", files);
            return 1;
        }
        const std::string ours = Quote(vantorell.string()) + " --no-devices --volume " + Quote(image.string()) +
                                 " basic drive:D: >/dev/null 2>&1";
        const std::string theirs = "fls -r -p " + Quote(image.string()) + " >/dev/null 2>&1";
        const double a = BestOf(ours, 3);
        const double b = BestOf(theirs, 3);
        const double perThousand = a / files * 1000;
        if (firstPerThousand == 0) firstPerThousand = perThousand;
        std::printf("  %6d   %12.3f s   %8.3f s   %8.2f            %.4f s (x%.2f of 5,000)\n", files, a, b, a / b,
                    perThousand, perThousand / firstPerThousand);
    }

    const fs::path image = dir / "card-40000.img";
    const fs::path out = dir / "out";
    fs::remove_all(out);
    const double save = BestOf("rm -rf " + Quote(out.string()) + " && " + Quote(vantorell.string()) +
                                   " --no-devices --volume " + Quote(image.string()) + " extract drive:D: --all --dest " +
                                   Quote(out.string()) + " >/dev/null 2>&1",
                               2);
    const double recover = BestOf("rm -rf " + Quote(out.string()) + " && tsk_recover -e " + Quote(image.string()) + " " +
                                      Quote(out.string()) + " >/dev/null 2>&1",
                                  2);
    fs::remove_all(out);
    std::printf("\nSaving every file of the 40,000-file card: extract --all %.3f s, tsk_recover -e %.3f s, "
                "ratio %.2f (goal <= 1.5)\n",
                save, recover, save / recover);
    return 0;
}
