// bench_share: a network share simulated on this machine, for the benchmark.
//
// A FUSE pass-through of SOURCE at MOUNTPOINT that waits a fixed delay
// (--delay-us, 1000 by default) before it answers each request, as a client
// waits for the network's round trip to a NAS. So that each request of the
// program under test really reaches it and waits, the kernel's caching of
// the pass-through is off: direct I/O (no page cache, no read-ahead), names
// and attributes valid for no time (the kernel still takes them as valid
// until its clock's next tick, a few milliseconds), folder listings not
// kept. Many threads answer at once (--max-threads), as a share answers
// several requests at once; lookups in one folder overlap too (the parallel
// directory operations flag, which this file system asks for itself).
//
// It counts the kernel's requests by kind, and what it answers, in the
// --stats file (ShareStats.h), which a reader may take at any time. Runs in
// the foreground until it is unmounted or gets SIGINT, SIGTERM or SIGHUP.
// Exit status 3: the mount failed (no /dev/fuse, or mounting not permitted
// here).
//
// Written against libfuse's documented high-level API (version 3.14 and
// later): the library keeps the nodes and their paths, each callback below
// does one request on the real file below SOURCE.
#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 14)
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <linux/fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ShareStats.h"

namespace {

// Names of the kernel's requests (linux/fuse.h, enum fuse_opcode) by number.
const char* const kKindNames[] = {
    "",          "lookup",    "forget",       "getattr",      "setattr",   "readlink",     "symlink",
    "",          "mknod",     "mkdir",        "unlink",       "rmdir",     "rename",       "link",
    "open",      "read",      "write",        "statfs",       "release",   "",             "fsync",
    "setxattr",  "getxattr",  "listxattr",    "removexattr",  "flush",     "init",         "opendir",
    "readdir",   "releasedir", "fsyncdir",    "getlk",        "setlk",     "setlkw",       "access",
    "create",    "interrupt", "bmap",         "destroy",      "ioctl",     "poll",         "notify_reply",
    "batch_forget", "fallocate", "readdirplus", "rename2",    "lseek",     "copy_file_range", "setupmapping",
    "removemapping", "syncfs", "tmpfile",     "statx",
};

int g_source = -1;           // the folder shared, as a descriptor: every path is taken relative to it
long g_delayNs = 1000000;
share::Stats* g_stats = nullptr;
share::Stats g_noFile;       // where the counts go without --stats

std::uint64_t Now() {
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
}

// One request being answered: waits the delay on entry (the round trip),
// and on leaving adds the request's whole time to the busy total, from
// which a reader gets the mean number of requests in flight. (Requests are
// counted by kind as they arrive, in ReadRequest.)
class Request {
public:
    Request() : m_start(Now()) {
        __atomic_fetch_add(&g_stats->answered, 1, __ATOMIC_RELAXED);
        const std::uint64_t now = __atomic_add_fetch(&g_stats->inFlight, 1, __ATOMIC_RELAXED);
        std::uint64_t seen = __atomic_load_n(&g_stats->maxInFlight, __ATOMIC_RELAXED);
        while (now > seen &&
               !__atomic_compare_exchange_n(&g_stats->maxInFlight, &seen, now, true, __ATOMIC_RELAXED,
                                            __ATOMIC_RELAXED)) {
        }
        if (g_delayNs > 0) {
            timespec wait {g_delayNs / 1000000000, g_delayNs % 1000000000};
            while (clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, &wait) == EINTR) {
            }
        }
    }
    // The time is in the total before the request leaves the count in
    // flight: a reader that finds none in flight finds every time added.
    ~Request() {
        __atomic_fetch_add(&g_stats->busyNanoseconds, Now() - m_start, __ATOMIC_RELAXED);
        __atomic_fetch_sub(&g_stats->inFlight, 1, __ATOMIC_RELEASE);
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

private:
    std::uint64_t m_start;
};

// The library's paths start with "/": below SOURCE they are relative to it.
const char* Below(const char* path) {
    while (*path == '/') ++path;
    return *path ? path : ".";
}

int Fail() { return -errno; }

int Getattr(const char* path, struct stat* st, fuse_file_info* fi) {
    Request r;
    const int rc = fi ? ::fstat(static_cast<int>(fi->fh), st) : ::fstatat(g_source, Below(path), st, AT_SYMLINK_NOFOLLOW);
    return rc == 0 ? 0 : Fail();
}

int Access(const char* path, int mask) {
    Request r;
    return ::faccessat(g_source, Below(path), mask, 0) == 0 ? 0 : Fail();
}

int Readlink(const char* path, char* buf, size_t size) {
    Request r;
    if (size == 0) return -EINVAL;
    const ssize_t n = ::readlinkat(g_source, Below(path), buf, size - 1);
    if (n < 0) return Fail();
    buf[n] = '\0';
    return 0;
}

int Opendir(const char* path, fuse_file_info* fi) {
    Request r;
    const int fd = ::openat(g_source, Below(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail();
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int e = errno;
        ::close(fd);
        return -e;
    }
    fi->fh = reinterpret_cast<std::uintptr_t>(dir);
    fi->cache_readdir = 0;
    fi->keep_cache = 0;
    return 0;
}

// Each of the kernel's listing requests comes here (entries are handed out
// with their offsets, so the library keeps no listing of its own to serve
// the next request from): a long folder costs several round trips, as on a
// share.
int Readdir(const char*, void* buf, fuse_fill_dir_t fill, off_t offset, fuse_file_info* fi,
            fuse_readdir_flags) {
    Request r;
    DIR* dir = reinterpret_cast<DIR*>(fi->fh);
    if (offset == 0) ::rewinddir(dir);
    else ::seekdir(dir, offset);
    for (;;) {
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (!d) return errno ? -errno : 0;
        struct stat st {};
        st.st_ino = d->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(d->d_type));
        const off_t next = ::telldir(dir);
        if (fill(buf, d->d_name, &st, next, static_cast<fuse_fill_dir_flags>(0)) != 0) return 0;
    }
}

int Releasedir(const char*, fuse_file_info* fi) {
    Request r;
    ::closedir(reinterpret_cast<DIR*>(fi->fh));
    return 0;
}

int Open(const char* path, fuse_file_info* fi) {
    Request r;
    const int fd = ::openat(g_source, Below(path), (fi->flags & ~O_NOFOLLOW) | O_CLOEXEC);
    if (fd < 0) return Fail();
    fi->fh = static_cast<std::uint64_t>(fd);
    fi->direct_io = 1;
    fi->keep_cache = 0;
    return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
    Request r;
    const int fd = ::openat(g_source, Below(path), fi->flags | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) return Fail();
    fi->fh = static_cast<std::uint64_t>(fd);
    fi->direct_io = 1;
    fi->keep_cache = 0;
    return 0;
}

int Read(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    Request r;
    const ssize_t n = ::pread(static_cast<int>(fi->fh), buf, size, offset);
    return n >= 0 ? static_cast<int>(n) : Fail();
}

int Write(const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    Request r;
    const ssize_t n = ::pwrite(static_cast<int>(fi->fh), buf, size, offset);
    return n >= 0 ? static_cast<int>(n) : Fail();
}

// Sent at each close() of a descriptor: what the file system below reports
// at a close, it reports here.
int Flush(const char*, fuse_file_info* fi) {
    Request r;
    const int copy = ::dup(static_cast<int>(fi->fh));
    if (copy < 0) return Fail();
    return ::close(copy) == 0 ? 0 : Fail();
}

int Release(const char*, fuse_file_info* fi) {
    Request r;
    ::close(static_cast<int>(fi->fh));
    return 0;
}

int Fsync(const char*, int dataOnly, fuse_file_info* fi) {
    Request r;
    const int fd = static_cast<int>(fi->fh);
    return (dataOnly ? ::fdatasync(fd) : ::fsync(fd)) == 0 ? 0 : Fail();
}

// Locks go to the file below, as a share takes them on the server: two
// clients of the share then exclude each other as two local programs do.
int Flock(const char*, fuse_file_info* fi, int op) {
    Request r;
    return ::flock(static_cast<int>(fi->fh), op) == 0 ? 0 : Fail();
}

int Statfs(const char*, struct statvfs* st) {
    Request r;
    return ::fstatvfs(g_source, st) == 0 ? 0 : Fail();
}

int Mkdir(const char* path, mode_t mode) {
    Request r;
    return ::mkdirat(g_source, Below(path), mode) == 0 ? 0 : Fail();
}

int Unlink(const char* path) {
    Request r;
    return ::unlinkat(g_source, Below(path), 0) == 0 ? 0 : Fail();
}

int Rmdir(const char* path) {
    Request r;
    return ::unlinkat(g_source, Below(path), AT_REMOVEDIR) == 0 ? 0 : Fail();
}

int Rename(const char* from, const char* to, unsigned int flags) {
    Request r;
    if (flags != 0) return -EINVAL;
    return ::renameat(g_source, Below(from), g_source, Below(to)) == 0 ? 0 : Fail();
}

int Symlink(const char* target, const char* path) {
    Request r;
    return ::symlinkat(target, g_source, Below(path)) == 0 ? 0 : Fail();
}

int Link(const char* from, const char* to) {
    Request r;
    return ::linkat(g_source, Below(from), g_source, Below(to), 0) == 0 ? 0 : Fail();
}

int Mknod(const char* path, mode_t mode, dev_t dev) {
    Request r;
    return ::mknodat(g_source, Below(path), mode, dev) == 0 ? 0 : Fail();
}

int Chmod(const char* path, mode_t mode, fuse_file_info* fi) {
    Request r;
    const int rc = fi ? ::fchmod(static_cast<int>(fi->fh), mode) : ::fchmodat(g_source, Below(path), mode, 0);
    return rc == 0 ? 0 : Fail();
}

int Chown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
    Request r;
    const int rc = fi ? ::fchown(static_cast<int>(fi->fh), uid, gid)
                      : ::fchownat(g_source, Below(path), uid, gid, AT_SYMLINK_NOFOLLOW);
    return rc == 0 ? 0 : Fail();
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
    Request r;
    if (fi) return ::ftruncate(static_cast<int>(fi->fh), size) == 0 ? 0 : Fail();
    const int fd = ::openat(g_source, Below(path), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return Fail();
    const int rc = ::ftruncate(fd, size) == 0 ? 0 : Fail();
    ::close(fd);
    return rc;
}

int Utimens(const char* path, const timespec tv[2], fuse_file_info* fi) {
    Request r;
    const int rc = fi ? ::futimens(static_cast<int>(fi->fh), tv)
                      : ::utimensat(g_source, Below(path), tv, AT_SYMLINK_NOFOLLOW);
    return rc == 0 ? 0 : Fail();
}

// The one request of this kind a program may make of a track: the file's
// attribute flags (immutable, append-only), from the file below. The
// kernel asks for them with an int's room; the rest is refused as a share
// without them would refuse it.
int Ioctl(const char*, unsigned int cmd, void*, fuse_file_info* fi, unsigned int flags, void* data) {
    Request r;
    if (cmd != static_cast<unsigned int>(FS_IOC_GETFLAGS) || (flags & FUSE_IOCTL_COMPAT) || !data) return -ENOTTY;
    const int fd = (flags & FUSE_IOCTL_DIR) ? ::dirfd(reinterpret_cast<DIR*>(fi->fh)) : static_cast<int>(fi->fh);
    int attributes = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &attributes) != 0) return Fail();
    std::memcpy(data, &attributes, sizeof attributes);
    return 0;
}

void* Init(fuse_conn_info* conn, fuse_config* cfg) {
    // Nothing kept in the kernel: each lookup, attribute, read and listing
    // becomes a request that waits.
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->direct_io = 1;
    cfg->kernel_cache = 0;
    cfg->auto_cache = 0;
    cfg->use_ino = 1;      // the files' own inode numbers, as a share reports the server's
    cfg->hard_remove = 1;  // an unlinked open file goes at once, not renamed to a hidden name
    if (conn->capable & FUSE_CAP_PARALLEL_DIROPS) conn->want |= FUSE_CAP_PARALLEL_DIROPS;
    // A listing with attributes would only be looked up again (names are
    // valid for no time): plain listings, one request per batch of names.
    conn->want &= ~(FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO);
    return nullptr;
}

fuse_operations Operations() {
    fuse_operations ops {};
    ops.getattr = Getattr;
    ops.access = Access;
    ops.readlink = Readlink;
    ops.opendir = Opendir;
    ops.readdir = Readdir;
    ops.releasedir = Releasedir;
    ops.open = Open;
    ops.create = Create;
    ops.read = Read;
    ops.write = Write;
    ops.flush = Flush;
    ops.release = Release;
    ops.fsync = Fsync;
    ops.flock = Flock;
    ops.statfs = Statfs;
    ops.mkdir = Mkdir;
    ops.unlink = Unlink;
    ops.rmdir = Rmdir;
    ops.rename = Rename;
    ops.symlink = Symlink;
    ops.link = Link;
    ops.mknod = Mknod;
    ops.chmod = Chmod;
    ops.chown = Chown;
    ops.truncate = Truncate;
    ops.utimens = Utimens;
    ops.ioctl = Ioctl;
    ops.init = Init;
    return ops;
}

// libfuse before 3.17.1 leaves the parallel directory operations flag out
// of its answer to the kernel's first request (INIT), whatever the file
// system asks for, and without it the kernel sends one lookup at a time per
// folder however many threads wait. The session's reads and writes on
// /dev/fuse go through these two, which set the flag in that answer where
// the kernel offered it.
std::uint64_t g_initUnique = 0;  // the INIT request's number, until it is answered
bool g_kernelParallelDirops = false;

ssize_t ReadRequest(int fd, void* buf, size_t size, void*) {
    const ssize_t n = ::read(fd, buf, size);
    if (n >= static_cast<ssize_t>(sizeof(fuse_in_header))) {
        fuse_in_header head;
        std::memcpy(&head, buf, sizeof head);
        const unsigned kind = head.opcode < share::kKinds ? head.opcode : share::kKinds - 1;
        __atomic_fetch_add(&g_stats->kinds[kind].count, 1, __ATOMIC_RELAXED);
        if (head.opcode == FUSE_INIT && n >= static_cast<ssize_t>(sizeof head + sizeof(fuse_init_in))) {
            fuse_init_in init;
            std::memcpy(&init, static_cast<const char*>(buf) + sizeof head, sizeof init);
            g_kernelParallelDirops = (init.flags & FUSE_PARALLEL_DIROPS) != 0;
            __atomic_store_n(&g_initUnique, head.unique, __ATOMIC_RELEASE);
        }
    }
    return n;
}

ssize_t WriteAnswer(int fd, iovec* iov, int count, void*) {
    const std::uint64_t init = __atomic_load_n(&g_initUnique, __ATOMIC_ACQUIRE);
    if (init == 0 || count < 1 || iov[0].iov_len < sizeof(fuse_out_header)) return ::writev(fd, iov, count);
    fuse_out_header head;
    std::memcpy(&head, iov[0].iov_base, sizeof head);
    if (head.unique != init) return ::writev(fd, iov, count);
    __atomic_store_n(&g_initUnique, 0, __ATOMIC_RELEASE);
    // The answer whole, with the flag set in its copy.
    std::vector<char> answer;
    for (int i = 0; i < count; ++i)
        answer.insert(answer.end(), static_cast<const char*>(iov[i].iov_base),
                      static_cast<const char*>(iov[i].iov_base) + iov[i].iov_len);
    if (head.error == 0 && g_kernelParallelDirops && answer.size() >= sizeof head + sizeof(fuse_init_out)) {
        fuse_init_out out;
        std::memcpy(&out, answer.data() + sizeof head, sizeof out);
        out.flags |= FUSE_PARALLEL_DIROPS;
        std::memcpy(answer.data() + sizeof head, &out, sizeof out);
    }
    return ::write(fd, answer.data(), answer.size());
}

// The counters in a file of their own, mapped shared: a reader sees them as
// they move.
share::Stats* MapStats(const char* path) {
    const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, sizeof(share::Stats)) != 0) {
        std::perror(path);
        return nullptr;
    }
    void* at = ::mmap(nullptr, sizeof(share::Stats), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (at == MAP_FAILED) {
        std::perror(path);
        return nullptr;
    }
    return static_cast<share::Stats*>(at);
}

int Usage() {
    std::fprintf(stderr,
                 "usage: bench_share [--delay-us N] [--max-threads N] [--stats FILE] [--debug] SOURCE MOUNTPOINT\n"
                 "  --delay-us N     wait N microseconds before answering each request (default 1000)\n"
                 "  --max-threads N  answer up to N requests at once (default 256)\n"
                 "  --stats FILE     keep the request counts in FILE (layout: bench/ShareStats.h)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const char* statsPath = nullptr;
    unsigned maxThreads = 256;
    bool debug = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string arg = argv[i];
        if (arg == "--delay-us" && i + 1 < argc) {
            char* end = nullptr;
            const long us = std::strtol(argv[++i], &end, 10);
            if (*end || us < 0 || us > 10000000) return Usage();
            g_delayNs = us * 1000;
        } else if (arg == "--max-threads" && i + 1 < argc) {
            char* end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            if (*end || n < 1 || n > 4096) return Usage();
            maxThreads = static_cast<unsigned>(n);
        } else if (arg == "--stats" && i + 1 < argc) {
            statsPath = argv[++i];
        } else if (arg == "--debug") {
            debug = true;
        } else {
            return Usage();
        }
    }
    if (i + 2 != argc) return Usage();
    const char* source = argv[i];
    const char* mountpoint = argv[i + 1];

    g_source = ::open(source, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_source < 0) {
        std::perror(source);
        return 1;
    }
    g_stats = statsPath ? MapStats(statsPath) : &g_noFile;
    if (!g_stats) return 1;
    g_stats->delayMicroseconds = static_cast<std::uint64_t>(g_delayNs / 1000);
    g_stats->kindCount = share::kKinds;
    for (unsigned kind = 0; kind < share::kKinds; ++kind) {
        const char* name = kind < sizeof kKindNames / sizeof *kKindNames ? kKindNames[kind] : "";
        if (kind == share::kKinds - 1) name = "other";
        std::strncpy(g_stats->kinds[kind].name, name, sizeof g_stats->kinds[kind].name - 1);
    }
    __atomic_store_n(&g_stats->magic, share::kMagic, __ATOMIC_RELEASE);

    // A sleep of 1 ms ends up to 50 µs late by default: the delay is the
    // figure under test, so each thread (they inherit it) asks for 1 ns.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);

    std::string fsname = std::string("fsname=bench_share:") + source;
    for (char& c : fsname)
        if (c == ',') c = '_';  // the option list's separator
    const char* fuseArgv[] = {argv[0], "-o", fsname.c_str(), "-o", "subtype=bench_share", debug ? "-d" : nullptr};
    fuse_args args = FUSE_ARGS_INIT(debug ? 6 : 5, const_cast<char**>(fuseArgv));
    const fuse_operations ops = Operations();
    fuse* fs = fuse_new(&args, &ops, sizeof ops, nullptr);
    if (!fs) return 1;
    if (fuse_mount(fs, mountpoint) != 0) {
        fuse_destroy(fs);
        return 3;
    }
    fuse_session* session = fuse_get_session(fs);
    fuse_custom_io io {};
    io.read = ReadRequest;
    io.writev = WriteAnswer;
    if (fuse_session_custom_io(session, &io, fuse_session_fd(session)) != 0) {
        fuse_unmount(fs);
        fuse_destroy(fs);
        return 1;
    }
    if (fuse_set_signal_handlers(session) != 0) {
        fuse_unmount(fs);
        fuse_destroy(fs);
        return 1;
    }
    fuse_loop_config* loop = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(loop, maxThreads);
    // Idle threads stay: a run that pauses and goes on finds them waiting
    // rather than paying for new ones.
    fuse_loop_cfg_set_idle_threads(loop, maxThreads);
    const int rc = fuse_loop_mt(fs, loop);
    fuse_loop_cfg_destroy(loop);
    fuse_remove_signal_handlers(session);
    fuse_unmount(fs);
    fuse_destroy(fs);
    return rc < 0 ? 1 : 0;  // a signal's number where one ended the loop
}
