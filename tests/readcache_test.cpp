// The read cache's windows: the end window beside the main one, ReadAhead,
// the bytes it hands back after a load; a CFile that keeps no copy of its
// own; and the repair decisions that rest on the load's bytes (a tag decided
// from them, tags larger than the window and larger than any read-ahead).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/File.h"
#include "platform/ReadCache.h"
#include "platform/FileException.h"
#include "repair/Repair.h"
#include "support/TestSupport.h"

namespace {

Bytes Pattern(std::size_t n, unsigned salt = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 131 + i / 257 + salt) & 0xFF);
    return b;
}

template <class Readable>
Bytes ReadAt(Readable& f, std::uint64_t at, unsigned n) {
    Bytes got(n, 0xEE);
    f.Seek(static_cast<std::int64_t>(at), CFile::begin);
    got.resize(f.Read(got.data(), n));
    return got;
}

Bytes ReadHeld(RandomAccessBytes& bytes, std::uint64_t at, std::size_t n) {
    Bytes got(n, 0xEE);
    got.resize(bytes.ReadAt(at, got.data(), n));
    return got;
}

Bytes Slice(const Bytes& b, std::size_t at, std::size_t n) {
    if (at >= b.size()) return {};
    return Bytes(b.begin() + at, b.begin() + std::min(b.size(), at + n));
}

// Sets the modification time to a fixed moment, so that a change of the
// file is seen whatever the resolution of the file system's clock.
void SetOldTime(const std::string& path) {
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

// Reads in any order and across both windows deliver the file's bytes: the
// head, the last bytes (the end window), and spans over the seams; so do
// reads at an offset, which leave the position where it was.
TEST(ReadCache, ReadsAnywhereDeliverTheFileBytes) {
    TempDir dir;
    const Bytes data = Pattern(200000);
    WriteFile(dir / "f", data);
    const std::size_t n = data.size(), tail = CReadCache::kTailSize;
    const struct {
        const char* what;
        std::uint64_t at;
        unsigned count;
    } reads[] = {
        {"head", 0, 10},
        {"ID3v1 position", n - 128, 128},
        {"head again, after the end", 3, 7},
        {"across the main window's end", 65530, 20},
        {"just before the end window", n - tail - 5, 5},
        {"from before the end window into it", n - tail - 10, 30},
        {"last byte", n - 1, 1},
        {"past the end", n - 2, 10},
        {"at the end", n, 4},
        {"a long span up to the end", n - 5000, 6000},
        {"a large body", 1000, 100000},
    };
    CFile f;
    ASSERT_TRUE(f.Open((dir / "f").c_str(), CFile::modeRead));
    CReadCache cache;
    cache.Attach(f);
    for (const auto& r : reads) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(ReadAt(cache, r.at, r.count), Slice(data, r.at, r.count));
        cache.Seek(7, CFile::begin);
        EXPECT_EQ(ReadHeld(cache, r.at, r.count), Slice(data, r.at, r.count));
        EXPECT_EQ(cache.GetPosition(), 7u);
    }
}

// A file keeps no copy of its bytes: each read is the system's, so what
// another program wrote meanwhile is what it reads. A cache holds what it
// read until it is attached anew.
TEST(ReadCache, FilesReadTheSystemAndCachesStartOver) {
    TempDir dir;
    const Bytes data = Pattern(150000);
    WriteFile(dir / "f", data);
    CFile f;
    ASSERT_TRUE(f.Open((dir / "f").c_str(), CFile::modeRead));
    CReadCache cache;
    cache.Attach(f);
    EXPECT_EQ(ReadAt(f, 0, 16), Slice(data, 0, 16));
    EXPECT_EQ(ReadAt(cache, 0, 16), Slice(data, 0, 16));
    const int other = ::open((dir / "f").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::pwrite(other, "HEAD", 4, 4), 4);
    ::close(other);
    Bytes changed = data;
    std::memcpy(changed.data() + 4, "HEAD", 4);
    EXPECT_EQ(ReadAt(f, 0, 16), Slice(changed, 0, 16)) << "the file reads the system";
    EXPECT_EQ(ReadAt(cache, 0, 16), Slice(data, 0, 16)) << "the cache, what it read";
    cache.Attach(f);
    EXPECT_EQ(ReadAt(cache, 0, 16), Slice(changed, 0, 16)) << "attached anew, it reads again";
}

// After a load the cache hands back what it read from byte 0, as far as
// those bytes go: in memory, with the file's length, reading nothing more.
TEST(ReadCache, HeadIsWhatWasRead) {
    TempDir dir;
    const Bytes data = Pattern(200000);
    WriteFile(dir / "f", data);
    const CString path((dir / "f").c_str());
    CReadCache cache;
    EXPECT_FALSE(cache.Head(10)) << "nothing read yet";
    {
        CFile f;
        ASSERT_TRUE(f.Open(path, CFile::modeRead));
        cache.Attach(f);
        ReadAt(cache, 0, 10);
        ReadAt(cache, data.size() - 128, 128);  // the end window leaves the head in place
        cache.Detach();
    }
    EXPECT_FALSE(cache.Head(100000)) << "more than was read";
    std::optional<CHeldBytes> head = cache.Head(1000);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->GetLength(), data.size());
    EXPECT_EQ(ReadHeld(*head, 5, 100), Slice(data, 5, 100));
    EXPECT_EQ(ReadHeld(*head, 150000, 10), Bytes()) << "outside the bytes held: nothing, not a read";

    // ReadAhead makes them reach further; a tiny file is held whole.
    {
        CFile f;
        ASSERT_TRUE(f.Open(path, CFile::modeRead));
        cache.Attach(f);
        ReadAt(cache, 0, 10);
        cache.ReadAhead(120000);
        cache.Detach();
    }
    head = cache.Head(120000);
    ASSERT_TRUE(head);
    EXPECT_EQ(ReadHeld(*head, 100000, 20000), Slice(data, 100000, 20000));
    WriteFile(dir / "tiny", Text("ID3"));
    CFile tiny;
    ASSERT_TRUE(tiny.Open(CString((dir / "tiny").c_str()), CFile::modeRead));
    cache.Attach(tiny);
    EXPECT_FALSE(cache.Head(1)) << "attached to another file: nothing of the last one";
    ReadAt(cache, 0, 10);
    head = cache.Head(1000);
    ASSERT_TRUE(head) << "the whole file is held";
    EXPECT_EQ(ReadHeld(*head, 0, 10), Text("ID3"));
}

// A file opened anew reads the file, and its identity tells a changed or
// replaced file from the one opened before.
TEST(ReadCache, ReopeningAChangedFileReadsItAnew) {
    TempDir dir;
    const std::string name = dir / "f";
    const CString path(name.c_str());
    const Bytes before = Pattern(100000), after = Pattern(100000, 99);
    struct Change {
        const char* what;
        void (*apply)(const std::string& name, const Bytes& after);
    } changes[] = {
        {"same size, other bytes", [](const std::string& n, const Bytes& b) {
             WriteFile(n, b);
             SetOldTime(n);
         }},
        {"replaced by another file", [](const std::string& n, const Bytes& b) {
             WriteFile(n + ".new", b);
             ASSERT_EQ(::rename((n + ".new").c_str(), n.c_str()), 0);
         }},
        {"longer", [](const std::string& n, const Bytes& b) { WriteFile(n, b + Text("x")); }},
    };
    CReadCache cache;
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        WriteFile(name, before);
        FileIdentity seen;
        {
            CFile f;
            ASSERT_TRUE(f.Open(path, CFile::modeRead));
            cache.Attach(f);
            EXPECT_EQ(ReadAt(cache, 0, 64), Slice(before, 0, 64));
            seen = f.GetIdentity();
        }
        c.apply(name, after);
        CFile f;
        ASSERT_TRUE(f.Open(path, CFile::modeReadWrite));
        cache.Attach(f);
        EXPECT_EQ(ReadAt(cache, 0, 64), Slice(after, 0, 64));
        EXPECT_TRUE(f.GetIdentity() != seen);
    }
}

// Read-ahead is bounded by the file and by kMaxWindow, whatever a caller
// asks for (a tag size from a header can claim anything).
TEST(ReadCache, ReadAheadIsBounded) {
    TempDir dir;
    const Bytes data = Pattern(CReadCache::kMaxWindow + 300000);
    WriteFile(dir / "big", data);
    WriteFile(dir / "small", Slice(data, 0, 5000));
    for (const char* name : {"big", "small"}) {
        SCOPED_TRACE(name);
        const Bytes& want = std::string(name) == "big" ? data : Slice(data, 0, 5000);
        CFile f;
        ASSERT_TRUE(f.Open(CString((dir / name).c_str()), CFile::modeRead));
        CReadCache cache;
        cache.Attach(f);
        EXPECT_EQ(ReadAt(cache, 0, 10), Slice(want, 0, 10));
        cache.ReadAhead(0xFFFFFFF0u);
        for (std::uint64_t at : {std::uint64_t{0}, std::uint64_t{4999}, std::uint64_t{CReadCache::kMaxWindow - 2},
                                 std::uint64_t{CReadCache::kMaxWindow + 100}, std::uint64_t{want.size() - 3}})
            EXPECT_EQ(ReadAt(cache, at, 8), Slice(want, at, 8)) << at;
        EXPECT_EQ(cache.Head(want.size()).has_value(), want.size() <= CReadCache::kMaxWindow);
    }
}

// The repair decides a tag with nothing to change from the load's bytes, so
// a locked file whose "TYER" comes first is passed over for that reason; one
// that needs the change is still refused by the lock. Tags larger than the
// buffer, and larger than any read-ahead, are repaired at the right offset
// with nothing else changed.
TEST(CFileWindows, RepairDecisionsOnTheLoadsBytes) {
    TempDir dir;
    const Bytes tyerFirst =
        Tag(3, Frame("TYER", B({0}) + Text("2004")) + Frame("TDRC", B({0}) + Text("2004")), 10) + AudioFrames(2);
    const Bytes fixable = Tag(3, Frame("TDRC", B({0}) + Text("2004")), 10) + AudioFrames(2);
    for (const auto& [name, bytes, decision] :
         {std::tuple<const char*, Bytes, FileDecision>{"tyer.mp3", tyerFirst, FileDecision::TyerFirst},
          {"fix.mp3", fixable, FileDecision::Locked}}) {
        SCOPED_TRACE(name);
        WriteFile(dir / name, bytes);
        const int holder = ::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        EXPECT_EQ(RepairFile(CString((dir / name).c_str())).decision, decision);
        ::close(holder);
        EXPECT_EQ(ReadFile(dir / name), bytes);
    }

    const struct {
        const char* what;
        std::size_t picture;
    } sizes[] = {{"tag larger than the buffer", 100000}, {"tag larger than any read-ahead", CReadCache::kMaxWindow + 5000}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.what);
        const Bytes picture = B({0}) + Text("image/jpeg") + B({0, 3, 0}) + Pattern(s.picture);
        const Bytes apic = Frame("APIC", picture);
        const Bytes file = Tag(3, apic + Frame("TDRC", B({0}) + Text("2004")), 100) + AudioFrames(4);
        const std::string path = dir / "big.mp3";
        WriteFile(path, file);
        const FileRepairResult r = RepairFile(CString(path.c_str()));
        EXPECT_EQ(r.decision, FileDecision::Changed);
        EXPECT_EQ(r.idOffset, 10 + apic.size());
        Bytes expected = file;
        std::memcpy(expected.data() + 10 + apic.size(), "TYER", 4);
        EXPECT_EQ(ReadFile(path), expected);
        EXPECT_EQ(RepairFile(CString(path.c_str())).decision, FileDecision::TyerFirst) << "a second run";
    }
}
