// The floor of the benchmark: the least a correct repair run can do.
//
// Walks the tree (each folder opened relative to its parent's descriptor
// and listed with getdents64, fstatat only where the entry type is unknown) and, for each name
// ending in ".mp3" in any letter case: open read-only relative to its
// folder's descriptor, fstat for the length, one read of the head (64 KiB: the tag and
// the first audio frame; a tag larger than that is read whole in one more
// read), one read of the last 128 bytes (the ID3v1 tag), close. Where the
// head holds a version 2.3 tag whose first year frame is "TDRC", open
// read-write, write "TYER" over the identifier, close, and print the path.
// With --read-only nothing is opened for writing. With --threads N the walk
// hands the tracks to N threads as it finds them (a cold disk serves several
// reads at once; the order of the printed paths is then the threads'), and
// --walk-only lists the folders and names and opens no track at all.
//
// Written from scratch against the system calls, with just enough ID3v2
// walking to find "TDRC" in a 2.3 tag (plain 32-bit frame sizes, the
// extended header, whole-tag unsynchronisation: ID3v2.3 sections 3.1, 3.2,
// 3.3, 5). Not a reader of damaged tags: it is the cost to beat, not a tool.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kHead = 64 * 1024;
constexpr std::size_t kTail = 128;

// Page-aligned, as the page cache's pages are: a copy between buffers that
// are misaligned to each other runs several times slower on some CPUs.
struct HeadBuffer {
    std::uint8_t* data = static_cast<std::uint8_t*>(std::aligned_alloc(4096, kHead));
    std::size_t size = kHead;
    void Grow(std::size_t n) {
        if (n <= size) return;
        const std::size_t rounded = (n + 4095) / 4096 * 4096;
        auto* grown = static_cast<std::uint8_t*>(std::aligned_alloc(4096, rounded));
        std::memcpy(grown, data, size);
        std::free(data);
        data = grown;
        size = rounded;
    }
    ~HeadBuffer() { std::free(data); }
};
thread_local HeadBuffer g_head;
thread_local std::vector<std::uint8_t> g_decoded;
thread_local std::vector<std::uint32_t> g_removed;  // decoded offsets before which a zero was taken out
bool g_readOnly = false;
bool g_walkOnly = false;
std::atomic<unsigned long> g_files{0}, g_changed{0};
std::mutex g_outLock;

// A folder being walked, open until the walk has listed it and the last of
// its tracks has been read.
struct Folder {
    int fd = -1;
    std::string path;
    Folder(int descriptor, std::string p) : fd(descriptor), path(std::move(p)) {}
    ~Folder() { ::close(fd); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
};

struct TrackName {
    std::shared_ptr<const Folder> folder;
    std::string name;
};

// The tracks the walk found and the threads have not taken yet.
class TrackQueue {
public:
    // Waits while the threads are far behind: each track waiting holds its
    // folder open.
    void Push(TrackName path) {
        {
            std::unique_lock<std::mutex> hold(m_lock);
            m_room.wait(hold, [this] { return m_paths.size() < kWaiting; });
            m_paths.push_back(std::move(path));
        }
        m_ready.notify_one();
    }
    void Finish() {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_done = true;
        }
        m_ready.notify_all();
    }
    bool Pop(TrackName& path) {
        std::unique_lock<std::mutex> hold(m_lock);
        m_ready.wait(hold, [this] { return m_done || !m_paths.empty(); });
        if (m_paths.empty()) return false;
        path = std::move(m_paths.front());
        m_paths.pop_front();
        m_room.notify_one();
        return true;
    }

private:
    std::mutex m_lock;
    static constexpr std::size_t kWaiting = 512;
    std::condition_variable m_ready, m_room;
    std::deque<TrackName> m_paths;
    bool m_done = false;
};
TrackQueue* g_queue = nullptr;  // set when the tracks go to threads

bool IsTrackName(const char* name) {
    const std::size_t n = std::strlen(name);
    return n >= 4 && strcasecmp(name + n - 4, ".mp3") == 0;
}

std::uint32_t Syncsafe(const std::uint8_t* p) { return (p[0] & 0x7Fu) << 21 | (p[1] & 0x7Fu) << 14 | (p[2] & 0x7Fu) << 7 | p[3]; }
std::uint32_t Plain(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// The file offset of the first "TDRC" frame of a 2.3 tag in tag[0, n), when
// no "TYER" comes first; -1 otherwise.
long FindTdrc(const std::uint8_t* tag, std::size_t n) {
    if (n < 10 || std::memcmp(tag, "ID3", 3) != 0 || tag[3] != 3 || tag[4] == 1) return -1;
    const std::size_t end = std::min<std::size_t>(n, 10 + Syncsafe(tag + 6));
    const std::uint8_t flags = tag[5];
    const std::uint8_t* p = tag;
    g_removed.clear();
    std::size_t limit = end;
    if (flags & 0x80) {
        // The whole tag is unsynchronised: take out each zero after FF that
        // is followed by E0-FF or 00, noting where, to map offsets back.
        g_decoded.assign(tag, tag + 10);
        g_removed.clear();
        for (std::size_t i = 10; i < end; ++i) {
            g_decoded.push_back(tag[i]);
            if (tag[i] == 0xFF && i + 2 < end && tag[i + 1] == 0 && (tag[i + 2] >= 0xE0 || tag[i + 2] == 0)) {
                g_removed.push_back(static_cast<std::uint32_t>(g_decoded.size()));
                ++i;
            }
        }
        p = g_decoded.data();
        limit = g_decoded.size();
    }
    std::size_t pos = 10;
    if (flags & 0x40) {
        if (limit < 14) return -1;
        pos += 4 + Plain(p + 10);
    }
    while (pos + 10 <= limit) {
        const std::uint8_t* h = p + pos;
        const std::uint32_t size = Plain(h + 4);
        if (h[0] == 0 || size == 0) return -1;
        if (std::memcmp(h, "TYER", 4) == 0) return -1;
        if (std::memcmp(h, "TDRC", 4) == 0) {
            long at = static_cast<long>(pos);
            for (std::uint32_t r : g_removed)
                if (r <= pos) ++at;
            return at;
        }
        pos += 10 + size;
    }
    return -1;
}

// Opens relative to the folder's descriptor: no path is looked up again
// from the top, which on a network share is a round trip per folder.
void Track(const Folder& folder, const char* name) {
    ++g_files;
    const int dfd = folder.fd;
    const int fd = ::openat(dfd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    ssize_t got = ::pread(fd, g_head.data, kHead, 0);
    std::size_t have = got > 0 ? static_cast<std::size_t>(got) : 0;
    if (have >= 10 && std::memcmp(g_head.data, "ID3", 3) == 0) {
        const std::size_t tagEnd = 10 + Syncsafe(g_head.data + 6);
        // The tag and the first audio frame behind it in one more read.
        const std::size_t want = std::min<std::size_t>(tagEnd + 4096, static_cast<std::size_t>(st.st_size));
        if (want > have) {
            g_head.Grow(want);
            got = ::pread(fd, g_head.data + have, want - have, static_cast<off_t>(have));
            if (got > 0) have += static_cast<std::size_t>(got);
        }
    }
    std::uint8_t tail[kTail];
    if (st.st_size >= static_cast<off_t>(kTail)) ::pread(fd, tail, kTail, st.st_size - static_cast<off_t>(kTail));
    ::close(fd);
    const long at = FindTdrc(g_head.data, have);
    if (at < 0 || g_readOnly) return;
    const int wfd = ::openat(dfd, name, O_RDWR | O_CLOEXEC);
    if (wfd < 0) return;
    const bool written = ::pwrite(wfd, "TYER", 4, at) == 4;
    ::close(wfd);
    if (written) {
        ++g_changed;
        std::lock_guard<std::mutex> hold(g_outLock);
        std::fputs(folder.path.c_str(), stdout);
        std::fputc('/', stdout);
        std::fputs(name, stdout);
        std::fputc('\n', stdout);
    }
}

// One entry as getdents64 returns them (linux_dirent64).
struct Entry64 {
    std::uint64_t ino;
    std::int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

// Lists the folder with getdents64 straight into a buffer of its own: a
// DIR stream would cost an fcntl and a buffer per folder on top.
void Walk(const std::shared_ptr<const Folder>& folder) {
    const int dfd = folder->fd;
    std::vector<char> buffer(32 * 1024);
    for (;;) {
        const long got = ::getdents64(dfd, buffer.data(), buffer.size());
        if (got <= 0) return;
        for (long at = 0; at < got;) {
            const auto* d = reinterpret_cast<const Entry64*>(buffer.data() + at);
            at += d->reclen;
            if (std::strcmp(d->name, ".") == 0 || std::strcmp(d->name, "..") == 0) continue;
            unsigned char type = d->type;
            if (type == DT_UNKNOWN || type == DT_LNK) {
                struct stat st {};
                if (::fstatat(dfd, d->name, &st, 0) != 0) continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
            }
            if (type == DT_DIR) {
                const int sub = ::openat(dfd, d->name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (sub < 0) continue;
                Walk(std::make_shared<const Folder>(sub, folder->path + "/" + d->name));
            } else if (!IsTrackName(d->name)) {
                continue;
            } else if (g_walkOnly) {
                ++g_files;
            } else if (g_queue) {
                g_queue->Push(TrackName{folder, d->name});
            } else {
                Track(*folder, d->name);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    int i = 1;
    unsigned threads = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (std::strcmp(argv[i], "--read-only") == 0) {
            g_readOnly = true;
        } else if (std::strcmp(argv[i], "--walk-only") == 0) {
            g_walkOnly = true;
        } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            threads = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
            if (threads < 1 || threads > 256) threads = 0;
        } else {
            break;
        }
    }
    if (i + 1 != argc || threads == 0) {
        std::fprintf(stderr, "usage: bench_floor [--read-only] [--walk-only] [--threads 1-256] FOLDER\n");
        return 2;
    }
    std::string root = argv[i];
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // A folder stays open while its tracks wait for a thread: room for as
    // many as the system allows.
    rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    const int top = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) {
        std::perror(root.c_str());
        return 1;
    }
    auto folder = std::make_shared<const Folder>(top, root);
    if (threads == 1 || g_walkOnly) {
        Walk(folder);
        folder.reset();
    } else {
        TrackQueue queue;
        g_queue = &queue;
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back([&queue] {
                TrackName track;
                while (queue.Pop(track)) {
                    Track(*track.folder, track.name.c_str());
                    track.folder.reset();
                }
            });
        Walk(folder);
        folder.reset();
        queue.Finish();
        for (std::thread& t : pool) t.join();
    }
    std::fprintf(stderr, "bench_floor: %lu files, %lu changed\n", g_files.load(), g_changed.load());
    return 0;
}
