#include <gtest/gtest.h>

#include <cstring>

#include "platform/File.h"
#include "platform/FileException.h"
#include "repair/Repair.h"
#include "support/RecordingOwner.h"
#include "support/TestSupport.h"
#include "trackinfo/FrameWalk.h"

namespace {


// The repaired file equals the original but for [off, off+4), which reads TYER.
void ExpectOnlyIdChanged(const Bytes& before, const Bytes& after, std::size_t off) {
    ASSERT_EQ(after.size(), before.size());
    ASSERT_LE(off + 4, after.size());
    EXPECT_EQ(std::string(after.begin() + off, after.begin() + off + 4), "TYER");
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (i >= off && i < off + 4) continue;
        if (after[i] != before[i]) {
            ADD_FAILURE() << "byte " << i << " changed";
            return;
        }
    }
}


}  // namespace

// Each case: a file, and where "TDRC" becomes "TYER" (npos: nothing changes).
TEST(RepairFile, DecidesAndWritesOnlyTheIdentifier) {
    const std::size_t none = std::string::npos;
    const Bytes picture(300, 0xAB);  // a frame of 256 bytes or more
    const Bytes audio = AudioFrames(3);
    struct Case {
        const char* name;
        Bytes file;
        std::size_t changedAt;  // offset of the identifier, or none
        FileDecision decision;
    } cases[] = {
        {"TDRC first", Tag(3, Frame("TDRC", kYear), 20) + audio, 10, FileDecision::Changed},
        {"behind TIT2", Tag(3, Frame("TIT2", kTitle) + Frame("TDRC", kYear), 20) + audio, 10 + 16,
         FileDecision::Changed},
        {"TYER before TDRC", Tag(3, Frame("TYER", kYear) + Frame("TDRC", kYear), 10), none,
         FileDecision::TyerFirst},
        {"TDRC before TYER", Tag(3, Frame("TDRC", kYear) + Frame("TYER", kYear), 10), 10, FileDecision::Changed},
        {"two TDRC: the first", Tag(3, Frame("TDRC", kYear) + Frame("TDRC", kYear), 10), 10,
         FileDecision::Changed},
        {"behind a 300-byte frame (plain size)", Tag(3, Frame("APIC", picture) + Frame("TDRC", kYear), 10),
         10 + 310, FileDecision::Changed},
        {"behind a 300-byte frame (syncsafe size)",
         Tag(3, Frame("APIC", picture, SizeForm::Syncsafe) + Frame("TDRC", kYear, SizeForm::Syncsafe), 10),
         10 + 310, FileDecision::Changed},
        {"size 00 00 01 FF is 511 bytes",
         Tag(3, RawFrame("PRIV", B({0, 0, 1, 0xFF}), Bytes(511, 1)) + Frame("TDRC", kYear), 10), 10 + 521,
         FileDecision::Changed},
        // A frame of size 0 is stepped over, as other readers do: a TDRC of
        // size 0 is no year frame, and a TDRC behind one is the first.
        {"TDRC with zero size is stepped over", Tag(3, RawFrame("TDRC", B({0, 0, 0, 0}), {}), 10), none,
         FileDecision::NoTdrc},
        {"TDRC behind a frame of size 0", Tag(3, RawFrame("PRIV", B({0, 0, 0, 0}), {}) + Frame("TDRC", kYear), 10),
         10 + 10, FileDecision::Changed},
        {"TDRC behind a TYER of size 0", Tag(3, RawFrame("TYER", B({0, 0, 0, 0}), {}) + Frame("TDRC", kYear), 10),
         10 + 10, FileDecision::Changed},
        {"padding before TDRC", Tag(3, Frame("TIT2", kTitle) + Bytes(12, 0) + Frame("TDRC", kYear)), none,
         FileDecision::NoTdrc},
        {"empty tag", Tag(3, {}), none, FileDecision::NoTdrc},
        {"version 2.4", Tag(4, Frame("TDRC", kYear, SizeForm::Syncsafe), 10), none, FileDecision::NotV23},
        {"3.1 counts as 2.4", Tag(3, Frame("TDRC", kYear), 10, 0, 1), none, FileDecision::NotV23},
        {"version 2.2", Tag(2, Text("TYE") + B({0, 0, 5}) + kYear, 10), none, FileDecision::NotV23},
        {"no tag", audio, none, FileDecision::NoTag},
        {"bad identifier before TDRC", Tag(3, Frame("ti t", kTitle) + Frame("TDRC", kYear), 10), none,
         FileDecision::UncleanWalk},
        {"frame runs past the tag", Tag(3, RawFrame("TIT2", B({0, 0, 0, 100}), kTitle) + Frame("TDRC", kYear)),
         none, FileDecision::UncleanWalk},
        {"tag claims more than the file", Text("ID3") + B({3, 0, 0, 0, 0, 8, 0}) + Frame("TIT2", kTitle),
         none, FileDecision::UncleanWalk},
        {"TDRC cut off by the end of the file",
         Text("ID3") + B({3, 0, 0, 0, 0, 8, 0}) + Frame("TIT2", kTitle) + Text("TDRC"), none,
         FileDecision::UncleanWalk},
        // Extended header (flag 0x40): 6 bytes after its size, no CRC.
        {"extended header skipped",
         Tag(3, B({0, 0, 0, 6, 0, 0, 0, 0, 0, 10}) + Frame("TDRC", kYear), 10, 0x40) + audio, 10 + 10,
         FileDecision::Changed},
        {"extended header too large", Tag(3, B({0, 0, 0x7F, 0, 0, 0}) + Frame("TDRC", kYear), 10, 0x40), none,
         FileDecision::UncleanWalk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "t.mp3";
        WriteFile(path, c.file);
        const FileRepairResult r = RepairFile(path.c_str());
        EXPECT_EQ(r.decision, c.decision) << DecisionName(r.decision);
        const Bytes after = ReadFile(path);
        if (c.changedAt == none) {
            EXPECT_EQ(after, c.file);
        } else {
            EXPECT_EQ(r.idOffset, c.changedAt);
            ExpectOnlyIdChanged(c.file, after, c.changedAt);
            // A second run finds "TYER" first and changes nothing.
            EXPECT_EQ(RepairFile(path.c_str()).decision, FileDecision::TyerFirst);
            EXPECT_EQ(ReadFile(path), after);
        }
    }
}

TEST(RepairFile, UnsynchronisedTags) {
    const std::size_t none = std::string::npos;
    struct Case {
        const char* name;
        Bytes tagBody;  // stored bytes behind the tag header
        std::size_t changedAt;
    } cases[] = {
        // A body stored FF 00 E0 41 under size 3 occupies four bytes.
        {"FF 00 E0 41 is four bytes", RawFrame("TIT2", B({0, 0, 0, 3}), B({0xFF, 0x00, 0xE0, 0x41})) +
                                          Frame("TDRC", kYear) + Bytes(10, 0),
         10 + 14},
        // FF 00 41 holds no insertion: three bytes.
        {"FF 00 41 is three bytes",
         RawFrame("TIT2", B({0, 0, 0, 3}), B({0xFF, 0x00, 0x41})) + Frame("TDRC", kYear) + Bytes(10, 0), 10 + 13},
        // One body ends in FF, the next begins with 00 E0: a header stands
        // between them, so the second body is not lengthened.
        {"FF at the end of one body, 00 E0 at the start of the next",
         RawFrame("TIT2", B({0, 0, 0, 3}), B({0, 0x41, 0xFF})) + RawFrame("TXXX", B({0, 0, 0, 3}), B({0, 0xE0, 0x41})) +
             Frame("TDRC", kYear) + Bytes(10, 0),
         10 + 13 + 13},
        // Plain 2.3 sizes hold FF bytes too: 00 00 00 FF before flags 00 is
        // stored with a zero inserted inside the header.
        {"FF inside a frame header",
         Unsynchronise(Frame("PRIV", Bytes(255, 0x20)) + Frame("TDRC", kYear)) + Bytes(10, 0), 10 + 266},
        {"a false header behind the padding is not read",
         Unsynchronise(Frame("TIT2", kTitle)) + Bytes(10, 0) + Frame("TDRC", kYear), none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "u.mp3";
        const Bytes file = Tag(3, c.tagBody, 0, 0x80) + AudioFrames(2);
        WriteFile(path, file);
        const FileRepairResult r = RepairFile(path.c_str());
        const Bytes after = ReadFile(path);
        if (c.changedAt == none) {
            EXPECT_NE(r.decision, FileDecision::Changed);
            EXPECT_EQ(after, file);
        } else {
            EXPECT_EQ(r.decision, FileDecision::Changed) << DecisionName(r.decision);
            EXPECT_EQ(r.idOffset, c.changedAt);
            ExpectOnlyIdChanged(file, after, c.changedAt);
        }
    }
}

TEST(RepairFile, UpdatesTheCrcOfA23ExtendedHeader) {
    const Bytes frames = Frame("TIT2", kTitle) + Frame("TDRC", kYear);
    auto withCrc = [&](std::uint32_t crc) {
        // size 10 (flags 80 00 = CRC present), padding 16, CRC.
        return Tag(3, B({0, 0, 0, 10, 0x80, 0, 0, 0, 0, 16, int(crc >> 24) & 0xFF, int(crc >> 16) & 0xFF,
                         int(crc >> 8) & 0xFF, int(crc) & 0xFF}) + frames, 16, 0x40);
    };
    Bytes repairedFrames = frames;
    std::memcpy(repairedFrames.data() + 16, "TYER", 4);
    const std::uint32_t before = Crc32(frames.data(), frames.size());
    const std::uint32_t after = Crc32(repairedFrames.data(), repairedFrames.size());

    TempDir dir;
    WriteFile(dir / "crc.mp3", withCrc(before));
    const FileRepairResult r = RepairFile((dir / "crc.mp3").c_str());
    EXPECT_EQ(r.decision, FileDecision::Changed);
    EXPECT_TRUE(r.crcUpdated);
    Bytes expected = withCrc(after);
    std::memcpy(expected.data() + 24 + 16, "TYER", 4);
    EXPECT_EQ(ReadFile(dir / "crc.mp3"), expected);

    // A CRC that was wrong already is left as it was; the identifier is still fixed.
    WriteFile(dir / "stale.mp3", withCrc(0x12345678));
    EXPECT_FALSE(RepairFile((dir / "stale.mp3").c_str()).crcUpdated);
    Bytes stale = withCrc(0x12345678);
    std::memcpy(stale.data() + 24 + 16, "TYER", 4);
    EXPECT_EQ(ReadFile(dir / "stale.mp3"), stale);
}

TEST(RepairFile, PassesOverFilesItMustNotWrite) {
    TempDir dir;
    const Bytes file = Tag(3, Frame("TDRC", kYear), 10);
    WriteFile(dir / "ro.mp3", file);
    MakeReadOnly(dir / "ro.mp3");
    const FileRepairResult r = RepairFile((dir / "ro.mp3").c_str());
    EXPECT_TRUE(r.decision == FileDecision::ReadOnly || r.decision == FileDecision::CannotOpen);
    EXPECT_EQ(ReadFile(dir / "ro.mp3"), file);

    WriteFile(dir / "dry.mp3", file);
    RepairOptions dry;
    dry.dryRun = true;
    EXPECT_EQ(RepairFile((dir / "dry.mp3").c_str(), dry).decision, FileDecision::Changed);
    EXPECT_EQ(ReadFile(dir / "dry.mp3"), file);
}

TEST(RepairFile, AFailedWriteEndsTheRunAndIsNotLogged) {
    TempDir dir;
    WriteFile(dir / "a.mp3", Tag(3, Frame("TDRC", kYear), 10));
    RecordingOwner owner;
    CFile::InjectWriteFailure(ENOSPC);
    EXPECT_THROW(RunRepair(owner, dir.path().c_str(), 0), CFileException);
    CFile::InjectWriteFailure(0);
    EXPECT_TRUE(owner.lines.empty());
}

TEST(RepairFolder, WalksDepthFirstInNameOrderAndMatchesNames) {
    TempDir dir;
    const Bytes fixable = Tag(3, Frame("TDRC", kYear), 10);
    // No two names differ in case alone: on Windows they would name one file.
    for (const char* name : {"a.mp3", "Y.MP3", "b.Mp3", "c.mp3.bak", "d.mp2", "z.mp3", "sub/b.mp3",
                             "sub/deeper/c.mp3"}) {
        const std::string path = dir / name;
        MakeDirs(path.substr(0, path.rfind('/')));
        WriteFile(path, fixable);
    }
    MakeDirs(dir / "e.mp3");  // a folder named like a track
    struct Case {
        int include;
        std::vector<std::string> logged;
    } cases[] = {
        {1, {"Y.MP3", "a.mp3", "b.Mp3", "sub/b.mp3", "sub/deeper/c.mp3", "z.mp3"}},
        {0, {"Y.MP3", "a.mp3", "b.Mp3", "z.mp3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.include);
        TempDir copy;
        CopyTree(dir.path(), copy.path());
        RecordingOwner owner;
        // A trailing "/" names the same folder; no line holds "//".
        EXPECT_EQ(RunRepair(owner, (copy.path() + "/").c_str(), c.include), RunOutcome::Done);
        std::vector<std::string> expected;
        for (const std::string& n : c.logged) expected.push_back(copy / n);
        EXPECT_EQ(owner.lines, expected);
        EXPECT_EQ(owner.refreshes, static_cast<int>(expected.size()));
        EXPECT_EQ(ReadFile(copy / "c.mp3.bak"), fixable);
        // A second run changes nothing and logs nothing.
        RecordingOwner again;
        RunRepair(again, copy.path().c_str(), c.include);
        EXPECT_TRUE(again.lines.empty());
    }
}

TEST(RepairFolder, NeverEntersAFolderItIsInside) {
    TempDir dir;
    MakeDirs(dir / "music/inner");
    WriteFile(dir / "music/inner/a.mp3", Tag(3, Frame("TDRC", kYear), 10));
    if (!MakeFolderLink("..", dir / "music/inner/up") || !MakeFolderLink(".", dir / "music/self"))
        GTEST_SKIP() << "no link to a folder can be made here (Wine makes no junctions)";
    RecordingOwner owner;
    EXPECT_EQ(RunRepair(owner, (dir / "music").c_str(), 1), RunOutcome::Done);
    EXPECT_EQ(owner.lines, std::vector<std::string>{dir / "music/inner/a.mp3"});
}

TEST(RunRepair, StopsBetweenFilesWhenTheOwnerAsks) {
    TempDir dir;
    const Bytes fixable = Tag(3, Frame("TDRC", kYear), 10);
    for (const char* name : {"a.mp3", "sub/b.mp3", "sub/c.mp3", "z.mp3"}) {
        MakeDirs((dir / name).substr(0, (dir / name).rfind('/')));
        WriteFile(dir / name, fixable);
    }
    RecordingOwner owner;
    owner.stopAfter = 2;
    EXPECT_EQ(RunRepair(owner, dir.path().c_str(), 1), RunOutcome::Stopped);
    // The files before the stop are written; the walk leaves every level at once.
    EXPECT_EQ(owner.lines, (std::vector<std::string>{dir / "a.mp3", dir / "sub/b.mp3"}));
    EXPECT_EQ(ReadFile(dir / "sub/c.mp3"), fixable);
    EXPECT_EQ(ReadFile(dir / "z.mp3"), fixable);
}

TEST(RunRepair, Outcomes) {
    TempDir dir;
    WriteFile(dir / "file.mp3", Tag(3, Frame("TDRC", kYear), 10));
    std::string likeDir = dir.path();
    likeDir.back() = '?';
    struct Case {
        std::string folder;
        RunOutcome outcome;
        std::size_t lines;
    };
    std::vector<Case> cases = {
        {"", RunOutcome::NoPath, 0},
        {dir / "missing", RunOutcome::NoFolder, 0},
        {" ", RunOutcome::NoFolder, 0},  // blanks are not empty
        {dir / "file.mp3", RunOutcome::NotAFolder, 0},  // found, but nothing can be below it
        // The folder text names a folder, never a pattern.
        {dir / "*", RunOutcome::NoFolder, 0},
        {dir / "*.mp3", RunOutcome::NoFolder, 0},
        {dir / "*.*", RunOutcome::NoFolder, 0},
        {likeDir, RunOutcome::NoFolder, 0},
        {dir.path(), RunOutcome::Done, 1},
    };
#ifndef _WIN32
    // A folder really named "*": on POSIX systems a name like any other.
    TempDir other;
    MakeDirs(other / "*");
    WriteFile(other / "*/file.mp3", Tag(3, Frame("TDRC", kYear), 10));
    cases.push_back({other / "*", RunOutcome::Done, 1});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        RecordingOwner owner;
        EXPECT_EQ(RunRepair(owner, c.folder.c_str(), 1), c.outcome);
        EXPECT_EQ(owner.lines.size(), c.lines);
    }
    // The message ids, as a program shows them in English (the Japanese
    // catalogue's texts: MessageCatalogue.JapaneseCatalogueHoldsTheTemplatesTexts).
    EXPECT_STREQ(OutcomeText(RunOutcome::NoPath), "No path has been entered");
    EXPECT_STREQ(OutcomeText(RunOutcome::NotAFolder), "Not a folder");
    EXPECT_STREQ(OutcomeCaption(RunOutcome::NoFolder), "Error");
    EXPECT_STREQ(OutcomeText(RunOutcome::Done), "Editing is complete");
    EXPECT_STREQ(OutcomeCaption(RunOutcome::Done), "Done");
}
