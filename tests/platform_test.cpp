#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/CString.h"
#include "platform/File.h"
#include "platform/FileException.h"
#include "platform/FileFind.h"
#include "support/TestSupport.h"

TEST(CString, ComparesAndCuts) {
    EXPECT_EQ(CString("A.MP3").Right(4).CompareNoCase(".mp3"), 0);
    EXPECT_EQ(CString("b.Mp3").Right(4).CompareNoCase(".mp3"), 0);
    EXPECT_NE(CString("c.mp3.bak").Right(4).CompareNoCase(".mp3"), 0);
    EXPECT_EQ(CString("ab").Right(4), CString("ab"));
    EXPECT_NE(CString(" ").Compare(""), 0);
    EXPECT_EQ(CString("").Compare(""), 0);
    // Only ASCII letters fold: bytes above 0x7F compare as they are.
    EXPECT_NE(CString("\xC4").CompareNoCase("\xE4"), 0);
}

TEST(CFile, ReadsDeliverWhatIsThereAndKeepTheRest) {
    TempDir dir;
    WriteFile(dir / "f", Text("abcdef"));
    CFile f;
    ASSERT_TRUE(f.Open((dir / "f").c_str(), CFile::modeRead));
    char buf[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    f.Seek(4, CFile::begin);
    EXPECT_EQ(f.Read(buf, 8), 2u);
    EXPECT_EQ(std::string(buf, 8), "efxxxxxx");
    EXPECT_EQ(f.GetPosition(), 6u);
    EXPECT_EQ(f.Read(buf, 4), 0u);  // at the end: nothing, buffer as it was
    EXPECT_EQ(std::string(buf, 8), "efxxxxxx");
    f.Seek(100, CFile::begin);      // past the end is allowed
    EXPECT_EQ(f.Read(buf, 1), 0u);
    EXPECT_EQ(f.GetPosition(), 100u);
    f.Seek(-3, CFile::end);
    EXPECT_EQ(f.Read(buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "def");
    f.Seek(-3, CFile::current);     // the three-byte step back
    EXPECT_EQ(f.Read(buf, 1), 1u);
    EXPECT_EQ(buf[0], 'd');
    EXPECT_THROW(f.Seek(-10, CFile::current), CFileException);
    EXPECT_EQ(f.GetLength(), 6u);
}

TEST(CFile, LargeReadsAcrossTheBufferAreWhole) {
    TempDir dir;
    Bytes big(300000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    WriteFile(dir / "big", big);
    CFile f;
    ASSERT_TRUE(f.Open((dir / "big").c_str(), CFile::modeRead));
    Bytes got(big.size());
    f.Seek(1, CFile::begin);
    EXPECT_EQ(f.Read(got.data(), 10), 10u);
    EXPECT_EQ(f.Read(got.data() + 10, 200000), 200000u);
    EXPECT_EQ(f.Read(got.data() + 200010, 99999), 99989u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 299999, big.begin() + 1));
}

TEST(CFile, WriteGoesToTheFileAndTheBuffer) {
    TempDir dir;
    WriteFile(dir / "f", Text("0123456789"));
    CFile f;
    ASSERT_TRUE(f.Open((dir / "f").c_str(), CFile::modeReadWrite));
    char buf[10];
    f.Read(buf, 10);
    f.Seek(3, CFile::begin);
    f.Write("ABCD", 4);
    EXPECT_EQ(f.GetPosition(), 7u);
    f.Seek(0, CFile::begin);
    f.Read(buf, 10);
    EXPECT_EQ(std::string(buf, 10), "012ABCD789");
    f.Close();
    EXPECT_EQ(ReadFile(dir / "f"), Text("012ABCD789"));
}

// The check before a write reads the file itself, past the buffer that
// still holds what was read before another program changed it; pieces
// close together in one read, far apart one read each, and a piece past
// the end never holds.
TEST(CFile, HoldsOnDiskReadsTheFileNotTheBuffer) {
    TempDir dir;
    Bytes bytes(10000, 'x');
    std::memcpy(bytes.data(), "HEAD", 4);
    std::memcpy(bytes.data() + 100, "NEAR", 4);
    std::memcpy(bytes.data() + 9000, "FAR!", 4);
    WriteFile(dir / "f", bytes);
    CFile f;
    ASSERT_TRUE(f.Open((dir / "f").c_str(), CFile::modeRead));
    char head[4];
    ASSERT_EQ(f.Read(head, 4), 4u);  // the buffer holds the first window now
    Bytes changed = bytes;
    std::memcpy(changed.data() + 100, "NEW!", 4);
    std::memcpy(changed.data() + 9000, "NEW!", 4);
    struct Case {
        const char* name;
        std::initializer_list<CFile::DiskBytes> pieces;
        bool before, after;  // held before and after the file changed
    } cases[] = {
        {"one piece", {{0, "HEAD", 4}}, true, true},
        {"close together", {{0, "HEAD", 4}, {100, "NEAR", 4}}, true, false},
        {"far apart", {{0, "HEAD", 4}, {9000, "FAR!", 4}}, true, false},
        {"all three", {{0, "HEAD", 4}, {100, "NEAR", 4}, {9000, "FAR!", 4}}, true, false},
        {"other bytes", {{0, "HEAD", 4}, {100, "NEW!", 4}}, false, true},
        {"past the end", {{0, "HEAD", 4}, {9998, "xx\0\0", 4}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(f.HoldsOnDisk(c.pieces), c.before);
    }
    const int fd = ::open((dir / "f").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, changed.data(), changed.size(), 0), static_cast<ssize_t>(changed.size()));
    ::close(fd);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", changed");
        EXPECT_EQ(f.HoldsOnDisk(c.pieces), c.after);
    }
}

TEST(CFile, OpenRefusesWhatMustNotBeWritten) {
    TempDir dir;
    WriteFile(dir / "ro", Text("x"));
    ::chmod((dir / "ro").c_str(), 0444);
    WriteFile(dir / "locked", Text("x"));
    MakeDirs(dir / "folder.mp3");
    ::mkfifo((dir / "fifo.mp3").c_str(), 0644);
    WriteFile(dir / "ro-locked", Text("x"));
    ::chmod((dir / "ro-locked").c_str(), 0444);
    const int holder = ::open((dir / "locked").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    const int roHolder = ::open((dir / "ro-locked").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(roHolder, LOCK_EX), 0);
    // flock locks belong to the open file description: a second open in this
    // process conflicts just as another process would.
    struct Case {
        const char* name;
        unsigned mode;
        bool opens;
        CFile::OpenError error;
    } cases[] = {
        {"ro", CFile::modeRead, true, CFile::OpenError::None},
        {"ro", CFile::modeReadWrite, false, CFile::OpenError::ReadOnly},
        {"locked", CFile::modeRead, true, CFile::OpenError::None},
        {"locked", CFile::modeReadWrite, false, CFile::OpenError::Locked},
        {"missing", CFile::modeRead, false, CFile::OpenError::System},
        {"folder.mp3", CFile::modeRead, false, CFile::OpenError::NotRegular},
        {"fifo.mp3", CFile::modeRead, false, CFile::OpenError::NotRegular},
        // The lock is taken before the file is looked at: what the file is
        // still decides the reason, a lock only where nothing else refuses.
        {"fifo.mp3", CFile::modeReadWrite, false, CFile::OpenError::NotRegular},
        {"fifo.mp3", CFile::modeRead | CFile::modeProbeWrite, false, CFile::OpenError::NotRegular},
        {"ro-locked", CFile::modeReadWrite, false, CFile::OpenError::ReadOnly},
        {"ro-locked", CFile::modeRead | CFile::modeProbeWrite, false, CFile::OpenError::ReadOnly},
        {"locked", CFile::modeRead | CFile::modeProbeWrite, false, CFile::OpenError::Locked},
        {"ro", CFile::modeRead | CFile::modeProbeWrite, false, CFile::OpenError::ReadOnly},
        {"free", CFile::modeRead | CFile::modeProbeWrite, true, CFile::OpenError::None},
    };
    WriteFile(dir / "free", Text("x"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.mode));
        CFile f;
        EXPECT_EQ(f.Open((dir / c.name).c_str(), c.mode), c.opens);
        if (!c.opens) {
            if (c.error == CFile::OpenError::ReadOnly && (c.mode & CFile::modeReadWrite) && ::geteuid() != 0)
                continue;  // EACCES first
            EXPECT_EQ(f.GetOpenError(), c.error);
        }
        // Asked later of a file opened for reading, the probe answers alike
        // (once the first has let go of its lock).
        f.Close();
        CFile later;
        if ((c.mode & CFile::modeProbeWrite) && later.Open((dir / c.name).c_str(), CFile::modeRead)) {
            EXPECT_EQ(later.ProbeWrite(), c.opens);
            EXPECT_EQ(later.GetOpenError(), c.error);
            EXPECT_EQ(later.IsOpen(), c.opens);
        }
    }
    ::close(holder);
    ::close(roHolder);

    // A probe holds the lock until it closes, and finds the file as it is
    // then, not as the read open found it.
    CFile prober;
    ASSERT_TRUE(prober.Open((dir / "free").c_str(), CFile::modeRead));
    WriteFile(dir / "free", Text("longer"));
    ASSERT_TRUE(prober.ProbeWrite());
    EXPECT_EQ(prober.GetIdentity().size, 6u);
    CFile writer;
    EXPECT_FALSE(writer.Open((dir / "free").c_str(), CFile::modeReadWrite));
    EXPECT_EQ(writer.GetOpenError(), CFile::OpenError::Locked);
    prober.Close();
    EXPECT_TRUE(writer.Open((dir / "free").c_str(), CFile::modeReadWrite));
}

TEST(CFolder, ListsEveryEntryOnceAndAgain) {
    // More names than one read of the folder delivers, and a second listing
    // of the same open folder, which must start over from the first entry.
    TempDir dir;
    std::vector<std::string> expected;
    for (int i = 0; i < 1500; ++i) {
        const std::string name = "track " + std::to_string(10000 + i) + " with a longer name.mp3";
        WriteFile(dir / name.c_str(), {});
        expected.push_back(name);
    }
    MakeDirs(dir / "sub");
    expected.push_back("sub");
    std::sort(expected.begin(), expected.end());
    CFolder folder;
    ASSERT_TRUE(folder.Open(dir.path().c_str()));
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        std::vector<CFolder::Entry> entries;
        ASSERT_TRUE(folder.List(entries));
        std::vector<std::string> names;
        for (const CFolder::Entry& e : entries) {
            names.push_back(e.name.str());
            EXPECT_EQ(e.kind, e.name == CString("sub") ? CFolder::Kind::Folder : CFolder::Kind::File);
        }
        EXPECT_EQ(names, expected);
    }
}

TEST(CFileFind, ListsSortedWithDotsFirstAndFindsSingleEntries) {
    TempDir dir;
    WriteFile(dir / "b.mp3", {});
    WriteFile(dir / ".hidden", {});
    MakeDirs(dir / "a");
    CFileFind find;
    ASSERT_TRUE(find.FindFile(CFileFind::PatternFor((dir.path() + "/").c_str())));
    std::vector<std::string> names;
    bool more = true;
    while (more) {
        more = find.FindNext();
        names.push_back(find.GetFileName().str());
        if (find.GetFileName() == CString("a")) {
            EXPECT_TRUE(find.IsDirectory());
        }
        EXPECT_EQ(find.GetFilePath().str().find("//"), std::string::npos);
    }
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", ".hidden", "a", "b.mp3"}));

    EXPECT_TRUE(find.FindFile((dir / "b.mp3").c_str()));  // a file is found too
    EXPECT_TRUE(find.FindFile((dir.path() + "/").c_str()));
    EXPECT_TRUE(find.FindFile("/"));
    EXPECT_FALSE(find.FindFile((dir / "nothing").c_str()));
    EXPECT_FALSE(find.FindFile(CFileFind::PatternFor((dir / "nothing").c_str())));
    EXPECT_EQ(CFileFind::PatternFor("/"), CString("/*.*"));
}
