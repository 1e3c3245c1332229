// tagfix-cli repair's options (dry run, journal, verbose, keep-mtime) and
// tagfix-cli undo, run as a user runs them: the installed program's command
// lines over trees built from bytes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "support/TestSupport.h"
#include "trackinfo/FrameWalk.h"

namespace {


// The title frame comes first, so the TDRC identifier the repair rewrites starts at byte 26: 10
// bytes of tag header, 10 of frame header and a 6-byte title body. Tests that poke at the repaired
// identifier rely on that offset.
const Bytes kFixable = Tag(3, Frame("TIT2", kTitle) + Frame("TDRC", kYear), 10) + AudioFrames(2);

// A 2.3 tag whose extended header carries the frames' CRC-32 (2.3 section
// 3.2): the repair rewrites the CRC too, so an undo has two regions to put back.
Bytes WithCrc() {
    // Kept apart from the tag because the checksum is taken over these bytes alone, before the
    // extended header and the padding are put around them.
    const Bytes frames = Frame("TIT2", kTitle) + Frame("TDRC", kYear);
    const std::uint32_t crc = Crc32(frames.data(), frames.size());
    // The extended header is big-endian: a size of 10 that leaves out its own four bytes, the flag
    // 0x80 for a CRC, a padding size of 16, then the CRC from its high byte down. The 16 has to
    // agree with the padding passed to Tag, and 0x40 is the tag header's flag that an extended
    // header follows.
    return Tag(3, B({0, 0, 0, 10, 0x80, 0, 0, 0, 0, 16, int(crc >> 24) & 0xFF, int(crc >> 16) & 0xFF,
                     int(crc >> 8) & 0xFF, int(crc) & 0xFF}) + frames, 16, 0x40);
}

// Far in the past, so any write moves a file's time away from it. The nanoseconds are not zero, so
// a restore that kept whole seconds only would fail the comparison.
constexpr struct timespec kOldTime = {1000000000, 123456789};

// Sets access and modification time alike. The ASSERT leaves only this helper, not the calling
// test, but the failure is still recorded.
void SetModified(const std::string& path, const struct timespec& t) {
    const struct timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value. When stat
// fails, the test is marked failed and the zeroed time is returned.
struct timespec Modified(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What an undo has to give back for one file. In a Tree the key is the path relative to the
// temporary folder.
struct FileState {
    Bytes bytes;
    struct timespec modified;
};
using Tree = std::map<std::string, FileState>;

// A tree of files worth repairing and files to pass over, each with the same
// old modification time; names with a space, a newline and a percent sign.
Tree MakeTree(const TempDir& dir) {
    // The folders have to stand before the files below are written into them.
    MakeDirs(dir / "sub/deeper");
    // Six of these are changed by a repair: a, b, c, crc, d and e. The 2.4 tag, the track whose
    // TYER comes first, the untagged track and the text file stay as they are. The tests' counts
    // of 6 depend on this list. The name with "%41" would come back as "cA" if a journal failed to
    // escape the percent sign, and the upper-case extension checks that .MP3 is taken too.
    const std::map<std::string, Bytes> files = {
        {"a.mp3", kFixable},
        {"b with space.mp3", kFixable},
        {"c%41\nnewline.MP3", kFixable},
        {"crc.mp3", WithCrc()},
        {"sub/d.mp3", kFixable},
        {"sub/deeper/e.mp3", kFixable},
        {"v24.mp3", Tag(4, Frame("TDRC", kYear, SizeForm::Syncsafe), 10)},
        {"tyer.mp3", Tag(3, Frame("TYER", kYear) + Frame("TDRC", kYear), 10)},
        {"untagged.mp3", AudioFrames(3)},
        {"notes.txt", Text("TDRC")},
    };
    Tree tree;
    for (const auto& [name, bytes] : files) {
        // Writing comes before setting the time, since a write would move the time to now.
        WriteFile(dir / name, bytes);
        SetModified(dir / name, kOldTime);
        // Records what was asked for, not what is read back, so a comparison also checks that the
        // tree was set up as meant.
        tree[name] = {bytes, kOldTime};
    }
    return tree;
}

// Reads back only the names that are in the given tree; a file that a command newly created would
// not show up here.
Tree Snapshot(const TempDir& dir, const Tree& like) {
    Tree now;
    for (const auto& [name, state] : like) now[name] = {ReadFile(dir / name), Modified(dir / name)};
    return now;
}

// Goes through the expected names only, so further entries in the actual tree pass unnoticed.
void ExpectTree(const Tree& actual, const Tree& expected, bool compareTimes) {
    for (const auto& [name, state] : expected) {
        SCOPED_TRACE(name);
        const auto it = actual.find(name);
        // Must be an ASSERT: the lines below dereference the iterator.
        ASSERT_NE(it, actual.end());
        EXPECT_EQ(it->second.bytes, state.bytes);
        if (compareTimes) {
            EXPECT_TRUE(SameTime(it->second.modified, state.modified));
        }
    }
}

// Moves on by one character after a hit, so overlapping matches count as well: "aa" is found twice
// in "aaa".
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(TagfixCliRepair, DryRunListsWhatARealRunChangesAndTouchesNothing) {
    TempDir dir;
    const Tree original = MakeTree(dir);
    const std::string folder = ShellQuote(dir.path());

    // The dry run has to come first, while there is still something to change; its output is then
    // the forecast that the real run is held to.
    const RunResult dry = RunCommand(Cli("repair --recursive --dry-run " + folder));
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(LastLine(dry.err), "tagfix-cli: Editing is complete\n");  // no progress line in a pipe
    EXPECT_NE(dry.err.find("to be changed: "), std::string::npos) << dry.err;
    // Times are compared along with the bytes, so even a rewrite with identical content would be
    // caught.
    ExpectTree(Snapshot(dir, original), original, true);

    const RunResult real = RunCommand(Cli("repair --recursive " + folder));
    EXPECT_EQ(real.status, 0) << real.err;
    EXPECT_EQ(real.out, dry.out);
    // Each printed path holds the folder's path once, which makes this a count of changed files.
    EXPECT_EQ(Count(real.out, dir.path() + "/"), 6u) << real.out;
    EXPECT_NE(ReadFile(dir / "a.mp3"), original.at("a.mp3").bytes);
    // This track holds a TDRC too, but after a TYER, so the repair must leave it alone.
    EXPECT_EQ(ReadFile(dir / "tyer.mp3"), original.at("tyer.mp3").bytes);

    // A dry run after the real one finds nothing left to change.
    EXPECT_EQ(RunCommand(Cli("repair -r -n " + folder)).out, "");
}

TEST(TagfixCliRepair, JournalThenUndoGivesBackEveryByteAndTime) {
    // The journal goes into a folder of its own, outside the tree being repaired and compared.
    TempDir dir, keep;
    const Tree original = MakeTree(dir);
    const std::string journal = keep / "journal";

    const RunResult run = RunCommand(Cli("repair -r --journal " + ShellQuote(journal) + " " + ShellQuote(dir.path())));
    ASSERT_EQ(run.status, 0) << run.err;
    const Tree repaired = Snapshot(dir, original);
    // Without a real change here, the comparison after the undo would prove nothing about the CRC.
    EXPECT_NE(repaired.at("crc.mp3").bytes, original.at("crc.mp3").bytes);
    const std::string text = [&] {
        const Bytes b = ReadFile(journal);
        return std::string(b.begin(), b.end());
    }();
    // The leading newline ties the match to the start of a line. It also means that the journal
    // must open with some other line, or the first change would not be counted.
    EXPECT_EQ(Count(text, "\nchange "), 6u) << text;
    // Only crc.mp3 carries a checksum, so just one change line has a second region to describe.
    EXPECT_EQ(Count(text, " crc-offset="), 1u) << text;
    // In the journal "%" becomes "%25" and a newline "%0A", so "c%41", newline, "newline.MP3" is
    // written on one line and decodes to exactly the same name.
    EXPECT_NE(text.find("c%2541%0Anewline.MP3"), std::string::npos) << text;

    // Undo from another folder: the journal holds absolute paths.
    RunResult undo = RunCommand("cd / && " + Cli("undo " + ShellQuote(journal)));
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(Count(undo.out, "restored: "), 6u) << undo.out;
    ExpectTree(Snapshot(dir, original), original, true);

    // A second undo changes nothing and says so.
    undo = RunCommand(Cli("undo " + ShellQuote(journal)));
    // Finding everything already undone counts as success, so repeating an undo is harmless to a
    // calling script.
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(Count(undo.out, "already as before: "), 6u) << undo.out;
    EXPECT_EQ(Count(undo.out, "restored: "), 0u);
    ExpectTree(Snapshot(dir, original), original, true);
}

TEST(TagfixCliUndo, LeavesAloneWhatChangedSinceTheRepair) {
    struct Case {
        const char* name;
        // The lambdas below capture nothing, which is what lets them convert to a plain function
        // pointer.
        void (*tamper)(const std::string& path);
        const char* reported;
    } cases[] = {
        {"gone", [](const std::string& p) { ::unlink(p.c_str()); }, "not restored (file gone): "},
        {"longer", [](const std::string& p) { WriteFile(p, ReadFile(p) + B({0})); }, "not restored (size changed"},
        {"retagged",
         [](const std::string& p) {
             // The rewrite keeps the file's length, so the size check cannot be what stops the
             // undo: the bytes at offset 26 have to be compared.
             Bytes b = ReadFile(p);
             std::memcpy(b.data() + 26, "TXXX", 4);  // the repaired identifier, rewritten by another tagger
             WriteFile(p, b);
         },
         "not restored (bytes changed since): "},
        {"read-only", [](const std::string& p) { ::chmod(p.c_str(), 0444); }, "not restored (read-only): "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir, keep;
        WriteFile(dir / "tampered.mp3", kFixable);
        // The untouched second track shows that one refused file does not keep the others from
        // being restored.
        WriteFile(dir / "kept.mp3", kFixable);
        const std::string journal = keep / "journal";
        ASSERT_EQ(RunCommand(Cli("repair --journal " + ShellQuote(journal) + " " + ShellQuote(dir.path()))).status, 0);
        c.tamper(dir / "tampered.mp3");
        Bytes tampered;
        // In the "gone" case there is nothing to read; the buffer stays empty and the byte
        // comparison further down is skipped.
        if (::access((dir / "tampered.mp3").c_str(), F_OK) == 0) tampered = ReadFile(dir / "tampered.mp3");

        const RunResult undo = RunCommand(Cli("undo " + ShellQuote(journal)));
        // One file left unrestored is enough for status 1, though the other one was put back.
        EXPECT_EQ(undo.status, 1);
        EXPECT_NE(undo.out.find(std::string(c.reported)), std::string::npos) << undo.out;
        // Operator / binds tighter than +, so the path is built first and then joined to the text.
        // A "not restored (...)" line cannot match, as no colon follows "restored" there.
        EXPECT_NE(undo.out.find("restored: " + dir / "kept.mp3"), std::string::npos) << undo.out;
        EXPECT_EQ(ReadFile(dir / "kept.mp3"), kFixable);
        if (!tampered.empty()) {
            EXPECT_EQ(ReadFile(dir / "tampered.mp3"), tampered);
        }
    }
}

TEST(TagfixCliUndo, ReportsUnreadableJournalLinesAndUndoesTheRest) {
    TempDir dir;
    WriteFile(dir / "a.mp3", kFixable);
    const std::string journal = dir / "journal";
    ASSERT_EQ(RunCommand(Cli("repair --journal " + ShellQuote(journal) + " " + ShellQuote(dir.path()))).status, 0);
    // Read before the bad lines are put in front, so that the genuine entries follow them and are
    // reached only if undo carries on after an error.
    Bytes text = ReadFile(journal);
    // Three different faults: an old value of two bytes where four are needed, a line of no known
    // form, and "%zz", which is no hexadecimal escape.
    const Bytes bad = Text("change path=/x.mp3 size=12 mtime=1.000000000 offset=10 old=5444 new=54594552\n"
                           "whatever this is\n"
                           "change path=%zz.mp3 size=12 mtime=1.000000000 offset=10 old=54445243 new=54594552\n");
    WriteFile(journal, bad + text);

    const RunResult undo = RunCommand(Cli("undo " + ShellQuote(journal)));
    EXPECT_EQ(undo.status, 1);
    // One message for each bad line, each starting with the journal's path and a line number.
    EXPECT_EQ(Count(undo.err, journal + ":"), 3u) << undo.err;
    EXPECT_NE(undo.err.find(journal + ":2: not a journal line"), std::string::npos) << undo.err;
    EXPECT_EQ(ReadFile(dir / "a.mp3"), kFixable);
}

// Hand-edited journals: each line below is refused, or its change left
// alone, and nothing is written for it: the repaired track keeps its bytes,
// a copy of a system file behind a link keeps its own.
TEST(TagfixCliUndo, WritesNothingForAHandEditedLine) {
    TempDir dir, keep;
    WriteFile(dir / "a.mp3", kFixable);
    const std::string journal = keep / "journal";
    ASSERT_EQ(RunCommand(Cli("repair --journal " + ShellQuote(journal) + " " + ShellQuote(dir.path()))).status, 0);
    const Bytes repaired = ReadFile(dir / "a.mp3");
    ASSERT_NE(repaired, kFixable);
    const std::string text = [&] {
        const Bytes b = ReadFile(journal);
        return std::string(b.begin(), b.end());
    }();
    // Searches for the start after a newline so that it matches only at the head of a line, then
    // steps over that newline and returns the line without its own ending.
    const auto lineWith = [&text](const std::string& start) {
        const std::size_t at = text.find("\n" + start) + 1;
        return text.substr(at, text.find('\n', at) - at);
    };
    const std::string change = lineWith("change "), after = lineWith("after ");
    ASSERT_FALSE(change.empty());
    ASSERT_FALSE(after.empty());
    // Works on a copy and replaces the first occurrence only, so the genuine line can serve as the
    // base of every case below. Text that is not found leaves the line as it was.
    const auto replaced = [](std::string line, const std::string& from, const std::string& to) {
        const std::size_t at = line.find(from);
        return at == std::string::npos ? line : line.replace(at, from.size(), to);
    };
    // A copy of a system file, and a link named like a track that points at it.
    const Bytes system = ReadFile("/etc/passwd").empty() ? Text("root:x:0:0::/root:/bin/sh\n") : ReadFile("/etc/passwd");
    WriteFile(keep / "passwd", system);
    // The link and the FIFO are made after the repair, so the genuine journal knows nothing of
    // them.
    ASSERT_EQ(::symlink((keep / "passwd").c_str(), (dir / "evil.mp3").c_str()), 0);
    // Nobody ever opens the other end, so a plain blocking open of this FIFO would leave the undo
    // hanging instead of reporting it.
    ASSERT_EQ(::mkfifo((dir / "fifo.mp3").c_str(), 0644), 0);
    struct stat st {};
    ASSERT_EQ(::stat((keep / "passwd").c_str(), &st), 0);
    // Gives the true size and time of the link's target. The forged lines then agree with the file
    // on both, which leaves the link itself as the reason to refuse.
    const std::string evilTail = " size=" + std::to_string(st.st_size) + " mtime=" + std::to_string(st.st_mtim.tv_sec) +
                                 "." + [&] {
                                     char ns[16];
                                     // The fraction has to keep its leading zeros: 5 nanoseconds
                                     // must read "000000005", since ".5" would mean half a second.
                                     std::snprintf(ns, sizeof ns, "%09ld", st.st_mtim.tv_nsec);
                                     return std::string(ns);
                                 }();
    const std::string path = "path=" + dir / "a.mp3";
    // 62 hexadecimal digits make 31 bytes, an even count that decodes well and is refused for its
    // length alone.
    const std::string longHex(62, 'a');
    struct Case {
        const char* name;
        // The whole text of the edited journal. In the genuine line, 54445243 is "TDRC" in
        // hexadecimal and 54594552 is "TYER". The raw NUL is built with an explicit length of 7,
        // because a string made from the bare literal would end at that NUL. In the last case "
        // mtime=1" puts a digit in front of the time, so 1700000000 would become 11700000000.
        std::string lines;
        const char* reported;  // on standard error for a refused line, else on standard output
    } cases[] = {
        {"a link to a copy of a system file",
         "change path=" + dir / "evil.mp3" + evilTail + " offset=0 old=54445243 new=54594552\nafter path=" +
             dir / "evil.mp3" + evilTail + "\n",
         "not restored (a symbolic link, not followed)"},
        {"a FIFO named like a track",
         "change path=" + dir / "fifo.mp3" + " size=100 mtime=1.000000000 offset=0 old=54445243 new=54594552\nafter path=" +
             dir / "fifo.mp3" + " size=100 mtime=1.000000000\n",
         "not restored (not a regular file)"},
        {"31-byte old and new", replaced(replaced(change, "old=54445243", "old=" + longHex), "new=54594552", "new=" + longHex) + "\n" + after + "\n",
         "must be four bytes"},
        {"NUL in the path", replaced(change, "a.mp3", "a%00.mp3") + "\n", "a NUL byte in the path"},
        {"a raw NUL in the line", replaced(change, " size=", std::string("\0 size=", 7)) + "\n", "a NUL byte in the line"},
        {"a repeated key", change + " " + path + "\n" + after + "\n", "key 'path' given twice"},
        {"an unknown key", change + " mode=0777\n" + after + "\n", "unknown key 'mode'"},
        {"old equal to new", replaced(change, "old=54445243", "old=54594552") + "\n" + after + "\n", "are the same"},
        {"another change than TDRC to TYER", replaced(replaced(change, "old=54445243", "old=41414141"), "new=54594552", "new=42424242") + "\n",
         "not \"TDRC\" to \"TYER\""},
        {"a relative path", replaced(change, path, "path=a.mp3") + "\n", "not absolute"},
        {"a huge line", "change " + path + " size=" + std::string(4 * 1024 * 1024, '1') + "\n", "a line longer than"},
        {"an after line with another time", change + "\n" + replaced(after, " mtime=", " mtime=1") + "\n",
         "not restored (modified since the repair)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same journal and runs against the same track, which works
        // because none of them may write to it.
        WriteFile(keep / "edited", Text(c.lines));
        const RunResult undo = RunCommand(Cli("undo " + ShellQuote(keep / "edited")));
        EXPECT_EQ(undo.status, 1);
        // Refused lines are reported on standard error and changes left alone on standard output,
        // so both are searched together.
        EXPECT_NE((undo.err + undo.out).find(c.reported), std::string::npos) << undo.err << undo.out;
        EXPECT_EQ(undo.out.find("restored: "), std::string::npos) << undo.out;
        EXPECT_EQ(ReadFile(dir / "a.mp3"), repaired);
        EXPECT_EQ(ReadFile(keep / "passwd"), system);
    }
    // A rejected line is named by its number.
    WriteFile(keep / "edited", Text("# a comment\n" + replaced(change, "old=54445243", "old=54594552") + "\n"));
    EXPECT_NE(RunCommand(Cli("undo " + ShellQuote(keep / "edited"))).err.find(keep / "edited" + ":2: "), std::string::npos);
    // The journal as written undoes the change, and only once.
    EXPECT_EQ(RunCommand(Cli("undo " + ShellQuote(journal))).status, 0);
    // Also shows that the refused attempts above left the track in a state that the genuine
    // journal still matches.
    EXPECT_EQ(ReadFile(dir / "a.mp3"), kFixable);
    const RunResult again = RunCommand(Cli("undo " + ShellQuote(journal)));
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("already as before: "), std::string::npos) << again.out;
    EXPECT_EQ(ReadFile(dir / "a.mp3"), kFixable);
}

// The journal is created for its owner alone.
TEST(TagfixCliRepair, JournalIsCreatedWithMode0600) {
    TempDir dir, keep;
    WriteFile(dir / "a.mp3", kFixable);
    // With the umask cleared, the shell takes no permission bits away, so the 0600 must come from
    // the program itself.
    ASSERT_EQ(RunCommand("umask 000 && " + Cli("repair --journal " + ShellQuote(keep / "j") + " " + ShellQuote(dir.path()))).status, 0);
    struct stat st {};
    ASSERT_EQ(::stat((keep / "j").c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits together with setuid, setgid and
    // sticky.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(TagfixCliRepair, JournalIsWrittenBeforeTheFileIsTouched) {
    // A journal that is no regular file is refused before the first change
    // (a journal that takes no line: Faults.FullAndReadOnlyFileSystems).
    TempDir dir;
    WriteFile(dir / "a.mp3", kFixable);
    // /dev/full is a character device that can be opened but fails each write with "no space
    // left", so opening it successfully is not enough to accept it as a journal.
    const RunResult full = RunCommand(Cli("repair --journal /dev/full " + ShellQuote(dir.path())));
    EXPECT_EQ(full.status, 2);
    EXPECT_NE(full.err.find("/dev/full: cannot open the journal: not a regular file"), std::string::npos) << full.err;
    // Changed paths are printed on standard output, so an empty one means that no change was
    // reported.
    EXPECT_EQ(full.out, "");
    EXPECT_EQ(ReadFile(dir / "a.mp3"), kFixable);

    struct Case {
        std::string args;
        std::string errHas;
    } cases[] = {
        {"repair --journal " + ShellQuote(dir / "no/such/folder/j") + " " + ShellQuote(dir.path()),
         "cannot open the journal"},
        {"repair --dry-run --journal " + ShellQuote(dir / "j") + " " + ShellQuote(dir.path()), "keeps no journal"},
        {"repair --journal", "--journal needs a value"},
        {"undo " + ShellQuote(dir / "missing"), "cannot open the journal"},
        {"undo", "JOURNAL is missing"},
        {"undo --bogus j", "unknown option"},
    };
    // Status 2 covers both bad arguments and a journal that cannot be opened, as opposed to the 1
    // of an undo that ran but left something out.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = RunCommand(Cli(c.args));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadFile(dir / "a.mp3"), kFixable);
}

TEST(TagfixCliRepair, VerboseNamesTheReasonForEveryFilePassedOver) {
    TempDir dir;
    struct Case {
        const char* name;
        Bytes bytes;
        // The text that comes before the path in the verbose output. A changed file is listed by
        // its bare path.
        const char* line;  // empty: changed
    } cases[] = {
        {"changed.mp3", kFixable, ""},
        {"no-tag.mp3", AudioFrames(2), "passed over (no ID3v2 tag): "},
        {"v24.mp3", Tag(4, Frame("TDRC", kYear, SizeForm::Syncsafe), 10), "passed over (not version 2.3): "},
        {"tyer-first.mp3", Tag(3, Frame("TYER", kYear) + Frame("TDRC", kYear), 10),
         "passed over (TYER comes first): "},
        {"no-tdrc.mp3", Tag(3, Frame("TIT2", kTitle), 10), "passed over (no TDRC): "},
        // A header with a lower-case identifier at byte 26, before any TDRC.
        {"unclean.mp3", Tag(3, Frame("TIT2", kTitle) + Frame("tdrc", kYear) + Frame("TDRC", kYear), 10),
         "passed over (the walk was not clean: invalid frame identifier at byte 26): "},
        {"read-only.mp3", kFixable, "passed over (read-only): "},
        {"locked.mp3", kFixable, "passed over (locked): "},
    };
    for (const Case& c : cases) WriteFile(dir / c.name, c.bytes);
    ::chmod((dir / "read-only.mp3").c_str(), 0444);
    // The lock belongs to this open descriptor, so it must stay open until the last run has ended.
    // O_CLOEXEC keeps the commands started below from inheriting it.
    const int lockFd = ::open((dir / "locked.mp3").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lockFd, 0);
    ASSERT_EQ(::flock(lockFd, LOCK_EX), 0);

    // A dry run decides as the real run does, read-only and locked files too.
    const RunResult quiet = RunCommand(Cli("repair -n " + ShellQuote(dir.path())));
    EXPECT_EQ(quiet.out, dir / "changed.mp3" + "\n");  // changed paths only
    // Both dry runs come before the real one, which changes changed.mp3 and would alter what they
    // report.
    const RunResult dry = RunCommand(Cli("repair -n --verbose " + ShellQuote(dir.path())));

    const RunResult r = RunCommand(Cli("repair --verbose " + ShellQuote(dir.path())));
    ::close(lockFd);
    // Read-only and locked files needed the change: each said on standard
    // error, and the run's status says that not all was done.
    EXPECT_EQ(r.status, 3) << r.err;
    // The dry run gives the same status 3, so it can be used to learn beforehand whether a real
    // run would leave files undone.
    EXPECT_EQ(dry.status, 3) << dry.err;
    EXPECT_NE(r.err.find("tagfix-cli: " + dir / "locked.mp3" + ": not changed: locked\n"), std::string::npos) << r.err;
    EXPECT_EQ(dry.out, r.out);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For the changed file the prefix is empty, and the expected text is just the path and a
        // newline.
        const std::string expected = std::string(c.line) + (dir / c.name) + "\n";
        EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
    }
    // Together with the search for each line above, this rules out a file listed twice or an extra
    // line.
    EXPECT_EQ(Count(r.out, "\n"), std::size(cases));
    // The summary, with --verbose also in a pipe, counts each reason.
    EXPECT_NE(r.err.find("8 .mp3 files inspected"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  changed: 1\n"), std::string::npos) << r.err;
    // Each reason under the line it breaks down.
    EXPECT_NE(r.err.find("  passed over: 7\n"
                         "    no ID3v2 tag: 1\n"
                         "    not version 2.3: 1\n"
                         "    TYER comes first: 1\n"
                         "    no TDRC: 1\n"
                         "    the walk was not clean: 1\n"
                         "    read-only: 1\n"
                         "    locked: 1\n"
                         "  left unchanged that may have needed the change: 2\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(LastLine(r.err), "tagfix-cli: Editing is complete\n");
}

TEST(TagfixCliRepair, KeepMtimeGivesBackTheModificationTimeOnlyWhenAsked) {
    struct Case {
        const char* option;
        bool kept;
    } cases[] = {{"", false}, {"--keep-mtime", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        TempDir dir;
        WriteFile(dir / "a.mp3", kFixable);
        // The old time is set after the write and before the repair, so a run without the option
        // visibly replaces it with the current time.
        SetModified(dir / "a.mp3", kOldTime);
        const RunResult r = RunCommand(Cli(std::string("repair ") + c.option + " " + ShellQuote(dir.path())));
        EXPECT_EQ(r.status, 0) << r.err;
        // Proves that the file was really rewritten; otherwise a kept time would mean nothing.
        EXPECT_NE(ReadFile(dir / "a.mp3"), kFixable);
        EXPECT_EQ(SameTime(Modified(dir / "a.mp3"), kOldTime), c.kept);
    }
}

TEST(TagfixCli, EverySubcommandHasHelpAndVersion) {
    // Wherever they stand among the other options.
    for (const char* command : {"repair", "undo", "inspect", "repair -rv", "inspect --json", "undo JOURNAL"}) {
        SCOPED_TRACE(command);
        const RunResult help = RunCommand(Cli(std::string(command) + " -h"));
        // Help wins over a missing FOLDER or JOURNAL, as several of these command lines name none.
        EXPECT_EQ(help.status, 0);
        // Cuts the command at its first space, so "repair -rv" looks for "repair". Without a
        // space, find returns npos and substr keeps the whole word.
        EXPECT_NE(help.out.find("Usage: tagfix-cli " + std::string(command).substr(0, std::string(command).find(' '))),
                  std::string::npos)
            << help.out;
        EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
        const RunResult version = RunCommand(Cli(std::string(command) + " --version"));
        EXPECT_EQ(version.status, 0);
        // Searching backwards from position 0 can match only at the very start, so this checks the
        // prefix.
        EXPECT_EQ(version.out.rfind("tagfix-cli ", 0), 0u) << version.out;
    }
    const RunResult help = RunCommand(Cli("repair --help"));
    EXPECT_NE(help.out.find("--keep-mtime"), std::string::npos);
    EXPECT_NE(help.out.find("size and time"), std::string::npos);  // why it is off
    EXPECT_NE(help.out.find("Exit status"), std::string::npos);
}

TEST(TagfixCliUndo, FindsFilesWhoseNamesHoldAnyByte) {
    // Every byte a file name may hold (all but NUL and '/'), over two names
    // that each fit the 255-byte limit.
    TempDir dir;
    // The lower half gives 126 bytes without NUL and '/', the upper half 128. With ".mp3" they
    // make names of 130 and 132 bytes, where a single name of 258 would be too long.
    std::string low, high;
    for (int c = 1; c < 0x80; ++c)
        if (c != '/') low += static_cast<char>(c);
    // These bytes are not valid UTF-8, so the test needs a file system that takes names as plain
    // bytes. The int counter can reach 0x100 and end the loop, which a char could not.
    for (int c = 0x80; c < 0x100; ++c) high += static_cast<char>(c);
    const std::string names[] = {low + ".mp3", high + ".mp3"};
    for (const std::string& name : names) WriteFile(dir / name, kFixable);
    const std::string journal = dir / "journal";
    ASSERT_EQ(RunCommand(Cli("repair --journal " + ShellQuote(journal) + " " + ShellQuote(dir.path()))).status, 0);
    // Each file must really have been repaired, or the comparison after the undo would pass
    // without any undo.
    for (const std::string& name : names) ASSERT_NE(ReadFile(dir / name), kFixable);

    const RunResult undo = RunCommand(Cli("undo " + ShellQuote(journal)));
    EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
    for (const std::string& name : names) EXPECT_EQ(ReadFile(dir / name), kFixable);
}

TEST(TagfixCliRepair, SummaryOnATerminalOnly) {
    // script(1) gives the program a terminal for standard error; standard
    // output goes to a file, which holds the changed paths alone as ever.
    if (RunCommand("command -v script").status != 0) GTEST_SKIP() << "script(1) is not installed";
    TempDir dir, keep;
    WriteFile(dir / "a.mp3", kFixable);
    WriteFile(dir / "b.mp3", AudioFrames(2));
    const std::string out = keep / "out";
    // The redirection is inside the quoted command, so only the program's standard output goes to
    // the file while its standard error stays on the terminal. script copies that terminal to its
    // own output, which is why the summary is looked for in r.out. The option -e passes on the
    // program's exit status, and /dev/null takes the typescript.
    const RunResult r = RunCommand("script -qec " +
                                   ShellQuote(Cli("repair " + ShellQuote(dir.path())) + " >" + ShellQuote(out)) +
                                   " /dev/null");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("2 .mp3 files inspected"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("no ID3v2 tag: 1"), std::string::npos) << r.out;
    // No newline is included in the search, since a terminal turns "\n" into "\r\n".
    EXPECT_NE(r.out.find("tagfix-cli: Editing is complete"), std::string::npos) << r.out;
    const Bytes written = ReadFile(out);
    EXPECT_EQ(std::string(written.begin(), written.end()), dir / "a.mp3" + "\n");
}

// One parser for every subcommand: short options combine, long ones take
// "=value" or the next argument, "--" ends the options.
TEST(TagfixCli, OptionsAreParsedAlikeEverywhere) {
    TempDir dir;
    WriteFile(dir / "a.mp3", kFixable);
    WriteFile(dir / "-dash.mp3", AudioFrames(2));
    MakeDirs(dir / "sub");
    WriteFile(dir / "sub/b.mp3", kFixable);
    const std::string folder = ShellQuote(dir.path());
    // The expected listing is in order, with the folder's own file before the one in sub. The
    // track named "-dash.mp3" has no tag and so never appears.
    const std::string both = dir / "a.mp3" + "\n" + dir / "sub/b.mp3" + "\n";
    struct Case {
        std::string args;
        int status;
        // With -0 each path ends in a NUL instead of a newline. The NUL is added as std::string(1,
        // '\0') because a literal holding it would count as empty.
        std::string out;     // exactly, where errHas is empty
        std::string errHas;
    } cases[] = {
        {"repair -rn " + folder, 0, both, ""},
        {"repair -nr " + folder, 0, both, ""},
        {"repair -r -n " + folder, 0, both, ""},
        {"repair --recursive --dry-run " + folder, 0, both, ""},
        {"repair -rnx " + folder, 0, both, ""},
        {"repair --one-file-system -rn " + folder, 0, both, ""},
        {"repair -rn0 " + folder, 0, dir / "a.mp3" + std::string(1, '\0') + dir / "sub/b.mp3" + std::string(1, '\0'), ""},
        {"repair -n " + folder, 0, dir / "a.mp3" + "\n", ""},
        {"repair -rq " + folder, 2, "", "unknown option '-q'"},
        {"repair --recursive=yes " + folder, 2, "", "--recursive takes no value"},
        {"repair --bogus " + folder, 2, "", "unknown option '--bogus'"},
        {"repair " + folder + " " + folder, 2, "", "one FOLDER only"},
        {"repair -n -- " + ShellQuote(dir / "-dash.mp3"), 2, "", "-dash.mp3: Not a folder"},  // a file
        {"inspect --level=0 --json " + ShellQuote(dir / "a.mp3"), 0, "", "\"result\""},
        {"inspect --level 1 -- " + ShellQuote(dir / "-dash.mp3"), 0, "", "result"},
        {"inspect --level", 2, "", "--level needs a value"},
        {"inspect --level=3 x", 2, "", "--level takes 0, 1 or 2"},
        {"undo a b", 2, "", "one JOURNAL only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = RunCommand(Cli(c.args));
        // The undo case names two files that do not exist and still has to complain about the
        // number of arguments, so the command line is checked before anything is opened.
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.errHas.empty()) EXPECT_EQ(r.out, c.out);
        else EXPECT_NE((r.out + r.err).find(c.errHas), std::string::npos) << r.out << r.err;
    }
    EXPECT_EQ(ReadFile(dir / "a.mp3"), kFixable);  // every run above was dry
}
