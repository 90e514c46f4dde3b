// A preloaded library that stops the process the moment it tries to open a
// guarded file, or any block device, with write access, O_CREAT or O_TRUNC.
// Tests run the programs under it against their fixture images:
//
//   LD_PRELOAD=libvantorell_readonly_guard.so
//   VANTORELL_GUARD_PATHS=/tmp/card.img:/tmp/vol.img   files to guard
//   VANTORELL_GUARD_LOG=/tmp/opens.log                 optional: every open,
//                                                       one "r|w PATH" a line
//
// A violation prints "vantorell-readonly-guard: write access to PATH" on
// standard error and aborts, so no byte can reach the file.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// At most 16 paths are guarded; further items in VANTORELL_GUARD_PATHS are dropped without notice.
constexpr int kMaxGuarded = 16;
char guarded[kMaxGuarded][PATH_MAX];
int guardedCount = 0;
// Set on the first Check so the environment is read once per process; changes to it later are not
// seen.
bool initialised = false;

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using FopenFn = FILE* (*)(const char*, const char*);
using FreopenFn = FILE* (*)(const char*, const char*, FILE*);
using TruncateFn = int (*)(const char*, off_t);

template <class Fn>
Fn Next(const char* name) {
    // RTLD_NEXT returns the next definition after this library in lookup order, normally the C
    // library's, so each wrapper forwards to the real call instead of calling itself.
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

void Initialise() {
    if (initialised) return;
    initialised = true;
    const char* list = getenv("VANTORELL_GUARD_PATHS");
    if (!list) return;
    char copy[PATH_MAX * 4];
    // strtok_r writes into the string it splits, so the list is copied first; a list longer than
    // the buffer is cut short.
    snprintf(copy, sizeof copy, "%s", list);
    for (char* save = nullptr, *item = strtok_r(copy, ":", &save); item && guardedCount < kMaxGuarded;
         item = strtok_r(nullptr, ":", &save)) {
        // realpath fails for a path that does not exist yet, so such an item is kept as written;
        // it then matches only an open whose resolved form is the same text.
        if (!realpath(item, guarded[guardedCount])) snprintf(guarded[guardedCount], PATH_MAX, "%s", item);
        ++guardedCount;
    }
}

// The absolute, resolved form of path as seen from dirfd.
void Resolve(int dirfd, const char* path, char* out) {
    char joined[PATH_MAX * 2];
    if (path[0] == '/') {
        snprintf(joined, sizeof joined, "%s", path);
    } else {
        char base[PATH_MAX] = ".";
        if (dirfd == AT_FDCWD) {
            // A relative path is joined to the working folder for AT_FDCWD, or to the folder that
            // dirfd refers to, read from its /proc/self/fd link.
            if (!getcwd(base, sizeof base)) snprintf(base, sizeof base, ".");
        } else {
            char link[64];
            snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
            const ssize_t n = readlink(link, base, sizeof base - 1);
            // readlink does not add a terminating zero; on failure the base becomes empty, so the
            // path is joined to the root as "/path".
            base[n > 0 ? n : 0] = 0;
        }
        snprintf(joined, sizeof joined, "%s/%s", base, path);
    }
    // A target that does not exist yet cannot be resolved, so the joined path is used as it
    // stands, cut to PATH_MAX - 1 characters.
    if (!realpath(joined, out)) snprintf(out, PATH_MAX, "%.*s", PATH_MAX - 1, joined);
}

bool IsGuarded(const char* resolved) {
    for (int i = 0; i < guardedCount; ++i)
        if (strcmp(guarded[i], resolved) == 0) return true;
    struct stat info;
    // Any block device counts as guarded whether or not it is listed; stat follows symbolic links,
    // so a link to a device counts too.
    return stat(resolved, &info) == 0 && S_ISBLK(info.st_mode);
}

void Log(bool writing, const char* resolved) {
    const char* file = getenv("VANTORELL_GUARD_LOG");
    if (!file) return;
    // The log is opened through the real open, so its own opening is neither checked nor logged
    // and does not recurse into this wrapper.
    static OpenFn realOpen = Next<OpenFn>("open");
    const int fd = realOpen(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[PATH_MAX + 8];
    const int n = snprintf(line, sizeof line, "%c %s\n", writing ? 'w' : 'r', resolved);
    // The empty body only discards write's result; a lost log line is ignored.
    if (n > 0 && write(fd, line, static_cast<size_t>(n)) < 0) {
    }
    close(fd);
}

void Check(int dirfd, const char* path, bool writing) {
    if (!path) return;
    Initialise();
    char resolved[PATH_MAX];
    Resolve(dirfd, path, resolved);
    // Every checked call is logged before the verdict, so the log also holds the line for the
    // access that aborts.
    Log(writing, resolved);
    if (writing && IsGuarded(resolved)) {
        char message[PATH_MAX + 64];
        const int n = snprintf(message, sizeof message, "vantorell-readonly-guard: write access to %s\n", resolved);
        if (n > 0 && write(STDERR_FILENO, message, static_cast<size_t>(n)) < 0) {
        }
        // The abort comes before the real call is made, so a guarded file is never opened or
        // truncated for writing.
        abort();
    }
}

bool FlagsWrite(int flags) {
    // Any access mode but read-only counts, and so do create, truncate or append even with
    // O_RDONLY; for example O_RDONLY | O_TRUNC counts as writing.
    return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC | O_APPEND)) != 0;
}

// A w, a or + anywhere in the mode counts as writing; "r" and "rb" do not; a null mode counts as
// reading.
bool ModeWrites(const char* mode) { return mode && strpbrk(mode, "wa+") != nullptr; }

mode_t ModeArgument(int flags, va_list args) {
    // The third argument exists only with O_CREAT or O_TMPFILE; O_TMPFILE is tested as its whole
    // value because it shares bits with another flag, and the mode arrives promoted to int.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    // The optional mode is read before the check so that the real call receives exactly what the
    // caller passed.
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    Check(AT_FDCWD, path, FlagsWrite(flags));
    // The function-local static looks the real symbol up once, on the first call.
    static OpenFn next = Next<OpenFn>("open");
    return next(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    Check(AT_FDCWD, path, FlagsWrite(flags));
    static OpenFn next = Next<OpenFn>("open64");
    return next(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    Check(dirfd, path, FlagsWrite(flags));
    static OpenatFn next = Next<OpenatFn>("openat");
    return next(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    Check(dirfd, path, FlagsWrite(flags));
    static OpenatFn next = Next<OpenatFn>("openat64");
    return next(dirfd, path, flags, mode);
}

// The checked variants that fortified builds call.
int __open_2(const char* path, int flags) {
    // The fortified entry points take no mode argument; they are checked like open and forwarded
    // to the plain function.
    Check(AT_FDCWD, path, FlagsWrite(flags));
    static OpenFn next = Next<OpenFn>("open");
    return next(path, flags);
}

int __open64_2(const char* path, int flags) {
    Check(AT_FDCWD, path, FlagsWrite(flags));
    static OpenFn next = Next<OpenFn>("open64");
    return next(path, flags);
}

int __openat_2(int dirfd, const char* path, int flags) {
    Check(dirfd, path, FlagsWrite(flags));
    static OpenatFn next = Next<OpenatFn>("openat");
    return next(dirfd, path, flags);
}

int __openat64_2(int dirfd, const char* path, int flags) {
    Check(dirfd, path, FlagsWrite(flags));
    static OpenatFn next = Next<OpenatFn>("openat64");
    return next(dirfd, path, flags);
}

int creat(const char* path, mode_t mode) {
    Check(AT_FDCWD, path, true);
    static OpenFn next = Next<OpenFn>("open");
    // creat is forwarded as an open with create, write and truncate flags, which is what it does.
    return next(path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

int creat64(const char* path, mode_t mode) {
    Check(AT_FDCWD, path, true);
    static OpenFn next = Next<OpenFn>("open64");
    return next(path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

FILE* fopen(const char* path, const char* mode) {
    // Like the open wrappers, fopen is checked before the real call and aborts on a guarded file.
    Check(AT_FDCWD, path, ModeWrites(mode));
    static FopenFn next = Next<FopenFn>("fopen");
    return next(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    Check(AT_FDCWD, path, ModeWrites(mode));
    static FopenFn next = Next<FopenFn>("fopen64");
    return next(path, mode);
}

FILE* freopen(const char* path, const char* mode, FILE* stream) {
    Check(AT_FDCWD, path, ModeWrites(mode));
    static FreopenFn next = Next<FreopenFn>("freopen");
    return next(path, mode, stream);
}

FILE* freopen64(const char* path, const char* mode, FILE* stream) {
    Check(AT_FDCWD, path, ModeWrites(mode));
    static FreopenFn next = Next<FreopenFn>("freopen64");
    return next(path, mode, stream);
}

int truncate(const char* path, off_t length) {
    // Truncation always counts as writing, whatever the length.
    Check(AT_FDCWD, path, true);
    static TruncateFn next = Next<TruncateFn>("truncate");
    return next(path, length);
}

int truncate64(const char* path, off_t length) {
    Check(AT_FDCWD, path, true);
    static TruncateFn next = Next<TruncateFn>("truncate64");
    return next(path, length);
}

}  // extern "C"
