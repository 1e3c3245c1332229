// A text frame is read only as far as inspection shows it, so that a run's
// memory does not follow what its files' frames claim or hold: peak memory
// of a real repair run, measured by the system (POSIX only).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "trackinfo/TrackInfo.h"

namespace {

Bytes BigEndian32(std::uint32_t v) {
    return B({int(v >> 24), int(v >> 16) & 0xFF, int(v >> 8) & 0xFF, int(v) & 0xFF});
}

// A 2.3 tag with three text frames of frameSize bytes each (a text, then
// zeros the file holds sparse) and a TDRC frame, then audio.
[[maybe_unused]] void WriteBigTextFrames(const std::string& path, std::uint32_t frameSize) {
    const Bytes year = Frame("TDRC", B({0}) + Text("2001"));
    const std::uint32_t body = 3 * (10 + frameSize) + static_cast<std::uint32_t>(year.size());
    const Bytes header = Text("ID3") + B({3, 0, 0, int(body >> 21) & 0x7F, int(body >> 14) & 0x7F,
                                           int(body >> 7) & 0x7F, int(body) & 0x7F});
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const auto put = [&](std::uint64_t at, const Bytes& bytes) {
        ASSERT_EQ(::fseeko(f, static_cast<off_t>(at), SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    };
    put(0, header);
    std::uint64_t at = 10;
    for (const char* id : {"TIT2", "TPE1", "TALB"}) {
        put(at, Text(id) + BigEndian32(frameSize) + B({0, 0, 0}) + Text("begins a long text"));
        at += 10 + frameSize;
    }
    put(at, year + AudioFrames(5));
    std::fclose(f);
}

// The peak resident memory of a command's run, in KiB.
[[maybe_unused]] long PeakKilobytes(std::vector<std::string> args, std::string& out) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

}  // namespace

// A text frame is read only as far as inspection shows it: twelve files of
// three 80 MB text frames each are repaired at the default jobs within a
// few megabytes, where reading each frame whole took gigabytes.
TEST(TextFrameMemory, ARepairRunHoldsNoMoreOfATextFrameThanItShows) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's own memory would be measured";
#else
    TempDir dir;
    for (int i = 0; i < 12; ++i) WriteBigTextFrames(dir / ("track" + std::to_string(i) + ".mp3"), 80000000);
    CTrackInfo info;
    info.SetPath((dir / "track0.mp3").c_str());
    ASSERT_EQ(CTrackInfo::Load(info, 2), kLoadOk);
    EXPECT_EQ(info.GetTitle().str(), "begins a long text");
    EXPECT_TRUE(info.GetTextNote(TextField::Title).cut);
    EXPECT_EQ(info.GetYear().str(), "2001");
    std::string out;
    const long peak = PeakKilobytes({TAGFIX_CLI, "repair", "--recursive", dir.path()}, out);
    ASSERT_GT(peak, 0) << "the repair run failed";
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 12) << out;
    EXPECT_LT(peak, 64 * 1024) << "peak resident memory in KiB";
#endif
}
