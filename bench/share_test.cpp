// bench_share, the benchmark's simulated network share: what passes through
// it arrives unchanged, each request of the program reaches it (nothing is
// answered from the kernel's caches) and waits, and lookups in one folder
// overlap. Each test mounts a share of its own on a temporary folder; where
// this machine has no FUSE or forbids mounting, the tests skip.
#include <gtest/gtest.h>
#include <linux/fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ShareStats.h"

namespace {

std::string MakeTempFolder() {
    char name[] = "/tmp/bench-share-test-XXXXXX";
    const char* made = ::mkdtemp(name);
    return made ? made : "";
}

void RemoveTree(const std::string& path) {
    const std::string cmd = "rm -rf '" + path + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << path;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::close(fd), 0);
}

std::string ReadFile(const std::string& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "<cannot open>";
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return bytes;
}

std::set<std::string> List(const std::string& folder) {
    std::set<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* d = ::readdir(dir))
        if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) names.insert(d->d_name);
    ::closedir(dir);
    return names;
}

class Share : public ::testing::Test {
protected:
    void TearDown() override {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "bench_share ended with " << status;
        }
        if (!m_folder.empty()) {
            if (Mounted()) ::umount2(m_mount.c_str(), MNT_DETACH);  // it ended without unmounting
            RemoveTree(m_folder);
        }
    }

    // Mounts a share of below() at mount() answering after delayUs; false
    // (with the test skipped) where this machine cannot mount one.
    bool Mount(long delayUs = 1000) {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            m_skip = "no usable /dev/fuse here";
            return false;
        }
        m_folder = MakeTempFolder();
        if (m_folder.empty()) {
            ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
            return false;
        }
        m_below = m_folder + "/below";
        m_mount = m_folder + "/share";
        m_stats = m_folder + "/stats";
        ::mkdir(m_below.c_str(), 0755);
        ::mkdir(m_mount.c_str(), 0755);
        const std::string delay = std::to_string(delayUs);
        m_pid = ::fork();
        if (m_pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            ::execl(BENCH_SHARE, BENCH_SHARE, "--delay-us", delay.c_str(), "--stats", m_stats.c_str(),
                    m_below.c_str(), m_mount.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Not a measurement: a bound on how long a mount may take to appear.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!Mounted()) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
                    m_skip = "mounting is not permitted here";
                    return false;
                }
                ADD_FAILURE() << "bench_share ended before mounting: " << status;
                return false;
            }
            if (std::chrono::steady_clock::now() > giveUp) {
                ADD_FAILURE() << "no mount after 20 s";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    bool Mounted() const {
        struct stat a {}, b {};
        return ::stat(m_mount.c_str(), &a) == 0 && ::stat(m_folder.c_str(), &b) == 0 && a.st_dev != b.st_dev;
    }

    share::Stats Stats() const {
        share::Stats s {};
        const int fd = ::open(m_stats.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            if (::pread(fd, &s, sizeof s, 0) != static_cast<ssize_t>(sizeof s)) s.magic = 0;
            ::close(fd);
        }
        EXPECT_EQ(s.magic, share::kMagic);
        EXPECT_EQ(s.kindCount, share::kKinds);
        return s;
    }

    std::string Below(const std::string& name) const { return m_below + "/" + name; }
    std::string Shared(const std::string& name) const { return m_mount + "/" + name; }

    std::string m_skip;
    std::string m_folder, m_below, m_mount, m_stats;
    pid_t m_pid = -1;
};

#define MOUNT_OR_SKIP(...)                        \
    do {                                          \
        if (!Mount(__VA_ARGS__)) {                \
            if (!m_skip.empty()) GTEST_SKIP() << m_skip; \
            return;                               \
        }                                         \
    } while (0)

TEST_F(Share, PassesBytesAndLocksThrough) {
    MOUNT_OR_SKIP();
    std::string audio(100000, '\0');
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<char>(i * 7 + i / 251);

    // Written through the share, read below it.
    WriteFile(Shared("a.mp3"), audio);
    EXPECT_EQ(ReadFile(Below("a.mp3")), audio);

    // Four bytes written in place, as the repair writes them.
    const int fd = ::open(Shared("a.mp3").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "TYER", 4, 70001), 4);
    ASSERT_EQ(::close(fd), 0);
    audio.replace(70001, 4, "TYER");
    EXPECT_EQ(ReadFile(Below("a.mp3")), audio);
    EXPECT_EQ(ReadFile(Shared("a.mp3")), audio);

    // A lock taken through the share holds against another open of the file,
    // as a lock on a share does on the server.
    const int first = ::open(Shared("a.mp3").c_str(), O_RDONLY | O_CLOEXEC);
    const int second = ::open(Shared("a.mp3").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(::flock(first, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(::flock(second, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    ::close(first);
    ::close(second);

    // Renamed and removed through it.
    ASSERT_EQ(::rename(Shared("a.mp3").c_str(), Shared("b.mp3").c_str()), 0);
    EXPECT_EQ(List(m_below), std::set<std::string>{"b.mp3"});
    ASSERT_EQ(::unlink(Shared("b.mp3").c_str()), 0);
    EXPECT_TRUE(List(m_below).empty());
}

TEST_F(Share, ListsALongFolderWholeInSeveralRequests) {
    MOUNT_OR_SKIP();
    std::set<std::string> names;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "track number " + std::to_string(i) + " of a long folder listing.mp3";
        WriteFile(Below(name), "x");
        names.insert(name);
    }
    ::mkdir(Below("sub").c_str(), 0755);
    names.insert("sub");
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "first listing" : "second listing");
        const std::uint64_t before = Stats().kinds[FUSE_READDIR].count;
        EXPECT_EQ(List(m_mount), names);
        // The names take several of the kernel's pages: each one a request,
        // and none kept for the second listing.
        EXPECT_GE(Stats().kinds[FUSE_READDIR].count - before, 2u);
    }
}

// Names and attributes valid for no time are still taken as valid until the
// kernel's clock ticks (HZ: 100 to 1000 a second): a pause, not a measurement.
void NextTick() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

// Each call the program makes is a request that waits: nothing is answered
// from the kernel's page cache, its names or its attributes.
TEST_F(Share, EveryCallIsARequestThatWaits) {
    MOUNT_OR_SKIP(2000);
    WriteFile(Below("t.mp3"), std::string(65536, 'a'));
    const int fd = ::open(Shared("t.mp3").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char buf[4096];
    struct stat st {};
    // The kernel's requests each call makes, by kind: exactly these, each
    // time the call is made.
    const struct {
        const char* what;
        std::vector<unsigned> kinds;
        std::function<void()> call;
    } cases[] = {
        {"the same read twice", {FUSE_READ},
         [&] {
             for (int i = 0; i < 2; ++i) ASSERT_EQ(::pread(fd, buf, sizeof buf, 8192), 4096);
         }},
        {"a name looked up twice", {FUSE_LOOKUP},
         [&] {
             for (int i = 0; i < 2; ++i) {
                 ASSERT_EQ(::stat(Shared("t.mp3").c_str(), &st), 0);
                 NextTick();
             }
         }},
        {"fstat twice", {FUSE_GETATTR},
         [&] {
             for (int i = 0; i < 2; ++i) {
                 ASSERT_EQ(::fstat(fd, &st), 0);
                 NextTick();
             }
         }},
        {"two missing names", {FUSE_LOOKUP},
         [&] {
             for (const char* name : {"none.mp3", "none.MP3"}) ASSERT_NE(::stat(Shared(name).c_str(), &st), 0);
         }},
        {"two opens and closes", {FUSE_OPEN},
         [&] {
             for (int i = 0; i < 2; ++i) ASSERT_EQ(::close(::open(Shared("t.mp3").c_str(), O_RDONLY)), 0);
         }},
        {"the attribute flags twice (the immutable check)", {FUSE_IOCTL},
         [&] {
             int below = -1, shared = -2;
             const int direct = ::open(Below("t.mp3").c_str(), O_RDONLY | O_CLOEXEC);
             if (::ioctl(direct, FS_IOC_GETFLAGS, &below) != 0) below = -errno;
             ::close(direct);
             for (int i = 0; i < 2; ++i) {
                 if (::ioctl(fd, FS_IOC_GETFLAGS, &shared) != 0) shared = -errno;
                 EXPECT_EQ(shared, below);
             }
         }},
        {"a lock and its release", {FUSE_SETLK, FUSE_SETLKW},
         [&] {
             ASSERT_EQ(::flock(fd, LOCK_EX), 0);
             ASSERT_EQ(::flock(fd, LOCK_UN), 0);
         }},
    };
    const auto count = [this](const std::vector<unsigned>& kinds) {
        const share::Stats s = Stats();
        std::uint64_t n = 0;
        for (unsigned kind : kinds) n += s.kinds[kind].count;
        return n;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint64_t before = count(c.kinds);
        c.call();
        EXPECT_EQ(count(c.kinds) - before, 2u);
    }
    ::close(fd);

    // Every request answered waited the whole delay: the time of the
    // requests together is at least their number times it, once none is
    // in flight. The kernel sends some requests of its own after the calls
    // have returned (the release after the close), so one look at zero is
    // not the end: the share is quiet when two looks a while apart find
    // nothing in flight and nothing more answered.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    share::Stats s = Stats();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const share::Stats later = Stats();
        const bool quiet = s.inFlight == 0 && later.inFlight == 0 && later.answered == s.answered;
        s = later;
        if (quiet || std::chrono::steady_clock::now() >= giveUp) break;
    }
    ASSERT_EQ(s.inFlight, 0u);
    EXPECT_EQ(s.delayMicroseconds, 2000u);
    EXPECT_GE(s.answered, 20u);
    EXPECT_GE(s.busyNanoseconds, s.answered * 2000u * 1000u);
}

// Lookups of several names in one folder wait side by side, as on a share
// with many threads: the kernel sends them one at a time unless the file
// system asks for parallel directory operations.
TEST_F(Share, LooksUpNamesOfOneFolderAtOnce) {
    MOUNT_OR_SKIP(20000);
    const std::uint64_t before = Stats().maxInFlight;
    EXPECT_LE(before, 1u);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([this, t] {
            struct stat st {};
            for (int i = 0; i < 4; ++i)
                ::stat(Shared("missing " + std::to_string(t * 10 + i) + ".mp3").c_str(), &st);
        });
    for (std::thread& t : threads) t.join();
    EXPECT_GE(Stats().maxInFlight, 2u);
}

}  // namespace
