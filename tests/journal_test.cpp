// The journal of a repair and what undo does with it: run journals kept in
// the user's state folder, only a journal of one's own, the write-ahead
// order, and undo's walk along each path without links.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileException.h"
#include "platform/System.h"
#include "repair/Journal.h"
#include "repair/Repair.h"
#include "support/RecordingOwner.h"
#include "support/TestSupport.h"

namespace {

const Bytes kFixable = Tag(3, Frame("TIT2", kTitle) + Frame("TDRC", kYear), 10) + AudioFrames(2);
const Bytes kRepaired = Tag(3, Frame("TIT2", kTitle) + Frame("TYER", kYear), 10) + AudioFrames(2);

// Points the state folder at a folder of the test's for one scope.
class StateHomeScope {
public:
    explicit StateHomeScope(const std::string& folder) {
        if (const char* old = std::getenv("XDG_STATE_HOME")) m_old = old;
        m_had = std::getenv("XDG_STATE_HOME") != nullptr;
        ::setenv("XDG_STATE_HOME", folder.c_str(), 1);
    }
    ~StateHomeScope() {
        if (m_had) ::setenv("XDG_STATE_HOME", m_old.c_str(), 1);
        else ::unsetenv("XDG_STATE_HOME");
    }

private:
    std::string m_old;
    bool m_had = false;
};

// One journalled run over folder, as the dialog makes it: a new run journal.
std::string JournalledRun(const std::string& folder) {
    const std::string path = NewRunJournalPath();
    JournalWriter writer;
    EXPECT_TRUE(writer.Open(path, "tagfix 1.0.0.0", folder, true)) << writer.Error();
    RepairOptions options;
    AttachJournal(options, writer);
    RecordingOwner owner;
    EXPECT_EQ(RunRepair(owner, CString(folder), 1, options), RunOutcome::Done);
    writer.Close();
    return path;
}

// Fixable files at paths below dir, their folders made.
void WriteFixable(const TempDir& dir, std::initializer_list<const char*> paths) {
    for (const char* path : paths) {
        const std::string file = dir / path;
        MakeDirs(file.substr(0, file.rfind('/')));
        WriteFile(file, kFixable);
    }
}

std::string TextOf(const std::string& path) {
    const Bytes b = ReadFile(path);
    return std::string(b.begin(), b.end());
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// repair --journal over folder; the run's status.
int RepairWithJournal(const std::string& folder, const std::string& journal, const std::string& options = "") {
    return RunCommand(Cli("repair -r " + options + " --journal " + ShellQuote(journal) + " " + ShellQuote(folder)))
        .status;
}

RunResult Undo(const std::string& journal, const std::string& options = "") {
    return RunCommand(Cli("undo " + options + " " + ShellQuote(journal)));
}

void Shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Gives the injected journal failure back however the test ends.
struct JournalFailureGuard {
    ~JournalFailureGuard() { JournalWriter::InjectWriteFailure(0, 0); }
};

}  // namespace

TEST(RunJournals, LiveInTheStateFolderAndTheNewestTwentyAreKept) {
    TempDir state, music;
    const StateHomeScope scope(state.path());
    EXPECT_EQ(RunJournalFolder(false), state / "tagfix");

    // A run that changes nothing leaves no journal behind.
    WriteFile(music / "done.mp3", kRepaired);
    JournalledRun(music.path());
    EXPECT_TRUE(ListRunJournals().empty());

    std::vector<std::string> made;
    for (int i = 0; i < 23; ++i) {
        WriteFile(music / "a.mp3", kFixable);
        made.push_back(JournalledRun(music.path()));
    }
    struct stat st {};
    ASSERT_EQ(::stat((state / "tagfix").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Something else in the folder is never taken for a run journal.
    WriteFile(state / "tagfix/notes.txt", Text("mine"));

    const std::vector<std::string> kept = ListRunJournals();
    ASSERT_EQ(kept.size(), kKeptRunJournals);
    EXPECT_EQ(kept.front(), made.back());
    EXPECT_EQ(kept.back(), made[made.size() - kKeptRunJournals]);
    EXPECT_EQ(::access(made[0].c_str(), F_OK), -1);
    EXPECT_EQ(::access((state / "tagfix/notes.txt").c_str(), F_OK), 0);
}

// Where the journals go: $XDG_STATE_HOME only where it is absolute (a
// relative one is ignored, as the XDG rules have it), else the home's.
TEST(RunJournals, TheStateFolderFollowsTheXdgRules) {
    TempDir home;
    struct Case {
        const char* name;
        const char* state;  // nullptr: unset
        std::string folder;
    } cases[] = {
        {"absolute", "/srv/state", "/srv/state/tagfix"},
        {"absolute with a slash at the end", "/srv/state/", "/srv/state/tagfix"},
        {"relative, ignored", "state", home / ".local/state/tagfix"},
        {"unset", nullptr, home / ".local/state/tagfix"},
    };
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.path().c_str(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StateHomeScope scope(c.state ? c.state : "");
        if (!c.state) ::unsetenv("XDG_STATE_HOME");
        EXPECT_EQ(RunJournalFolder(false), c.folder);
    }
    // Made owner-only, with the folders above it, when asked.
    {
        const StateHomeScope scope("");
        ::unsetenv("XDG_STATE_HOME");
        ASSERT_EQ(RunJournalFolder(true), home / ".local/state/tagfix");
        struct stat st {};
        ASSERT_EQ(::stat((home / ".local/state/tagfix").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    ::setenv("HOME", oldHome.c_str(), 1);
}

TEST(RunJournals, UndoLastRevertsTheNewestRunAndListNamesThem) {
    TempDir state, music;
    const StateHomeScope scope(state.path());
    const std::string env = "XDG_STATE_HOME=" + ShellQuote(state.path()) + " ";

    RunResult none = RunCommand(env + Cli("undo --last"));
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("no run journals"), std::string::npos) << none.err;

    WriteFile(music / "first.mp3", kFixable);
    const std::string older = JournalledRun(music.path());
    WriteFile(music / "second.mp3", kFixable);
    WriteFile(music / "third.mp3", kFixable);
    const std::string newer = JournalledRun(music.path());

    const RunResult list = RunCommand(env + Cli("undo --list"));
    EXPECT_EQ(list.status, 0) << list.err;
    const std::size_t newerAt = list.out.find("2 changes  " + music.path() + "  " + newer + "\n");
    const std::size_t olderAt = list.out.find("1 change  " + music.path() + "  " + older + "\n");
    EXPECT_NE(newerAt, std::string::npos) << list.out;
    EXPECT_NE(olderAt, std::string::npos) << list.out;
    EXPECT_LT(newerAt, olderAt) << "newest first:\n" << list.out;

    const RunResult undo = RunCommand(env + Cli("undo --last"));
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(ReadFile(music / "second.mp3"), kFixable);
    EXPECT_EQ(ReadFile(music / "third.mp3"), kFixable);
    EXPECT_EQ(ReadFile(music / "first.mp3"), kRepaired);

    for (const char* args : {"undo --last --list", "undo --last JOURNAL", "undo --list JOURNAL", "undo --list --force"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(RunCommand(env + Cli(args)).status, 2);
    }
}

// Between the repair and the undo, someone who may write to the tree puts
// another file where the repaired one was: of the same name, size,
// modification time and bytes. The undo writes none of them.
TEST(Undo, RestoresOnlyTheFileTheRepairWroteWhereverThePathNowLeads) {
    struct Case {
        const char* name;
        const char* swap;  // run in the test's folder; tree/sub/a.mp3 was repaired
        const char* reported;
    } cases[] = {
        {"the folder swapped for a link", "mv tree/sub away && ln -s ../other tree/sub",
         "a symbolic link on the path, not followed: "},
        {"the top folder swapped for a link", "mv tree away && mkdir tree2 && ln -s ../other tree2/sub && ln -s tree2 tree",
         "a symbolic link on the path, not followed: "},
        {"the folder swapped for a copy", "mv tree/sub away && cp -a other tree/sub",
         "another file than the one the repair wrote"},
        {"the file replaced by a copy", "cp -a other/a.mp3 tree/sub/.new && mv tree/sub/.new tree/sub/a.mp3",
         "another file than the one the repair wrote"},
        {"the file swapped for a link", "mv tree/sub/a.mp3 away.mp3 && ln -s ../../other/a.mp3 tree/sub/a.mp3",
         "a symbolic link, not followed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir, keep;
        MakeDirs(dir / "other");
        WriteFixable(dir, {"tree/sub/a.mp3"});
        const std::string journal = keep / "journal";
        ASSERT_EQ(RepairWithJournal(dir / "tree", journal, "--keep-mtime"), 0);
        // The other file: what the repair left, with its time, owner-only.
        Shell("cp -a " + ShellQuote(dir / "tree/sub/a.mp3") + " " + ShellQuote(dir / "other/a.mp3") + " && chmod 0600 " +
              ShellQuote(dir / "other/a.mp3"));
        Shell("cd " + ShellQuote(dir.path()) + " && " + c.swap);

        const RunResult undo = Undo(journal);
        EXPECT_EQ(undo.status, 1);
        EXPECT_TRUE(Has(undo.out, std::string("not restored (") + c.reported)) << undo.out;
        if (std::string(c.reported).find("link on the path") != std::string::npos) {
            EXPECT_TRUE(Has(undo.out, "journal line 2")) << undo.out;
        }
        EXPECT_EQ(ReadFile(dir / "other/a.mp3"), kRepaired);
    }
}

// A journal says what an undo writes: one that another user could have
// written is neither added to nor read, and nothing is written for it.
TEST(Undo, TakesOnlyAJournalOfTheUsersOwn) {
    struct Case {
        const char* name;
        std::string prepare;  // run on the journal, a repair's, before the repair or the undo named
        bool beforeRepair;
        const char* reason;
        bool needsRoot;
    } cases[] = {
        {"mode 0666, before the repair", "chmod 0666", true, "writable by group or others", false},
        {"group-writable, before the undo", "chmod 0620", false, "writable by group or others", false},
        {"another user's, before the repair", "chown 65534:65534", true, "owned by another user", true},
        {"replaced by another user's before the undo",
         "sh -c 'cp \"$0\" \"$0.new\" && chown 65534:65534 \"$0.new\" && chmod 0600 \"$0.new\" && mv \"$0.new\" \"$0\"'",
         false, "owned by another user", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) {
            std::printf("skipped: %s (needs root to give a file to another user)\n", c.name);
            continue;
        }
        TempDir dir, keep;
        WriteFile(dir / "a.mp3", kFixable);
        const std::string journal = keep / "journal";
        if (c.beforeRepair) {
            WriteFile(journal, Text("# someone else's\n"));
            Shell(c.prepare + " " + ShellQuote(journal));
            const std::string before = TextOf(journal);
            const RunResult run =
                RunCommand(Cli("repair --journal " + ShellQuote(journal) + " " + ShellQuote(dir.path())));
            EXPECT_EQ(run.status, 2);
            EXPECT_TRUE(Has(run.err, "cannot open the journal: not the user's own journal: " + std::string(c.reason)))
                << run.err;
            EXPECT_EQ(TextOf(journal), before);
            EXPECT_EQ(ReadFile(dir / "a.mp3"), kFixable);
        } else {
            ASSERT_EQ(RepairWithJournal(dir.path(), journal), 0);
            Shell(c.prepare + " " + ShellQuote(journal));
            const RunResult undo = Undo(journal);
            EXPECT_EQ(undo.status, 2);
            EXPECT_TRUE(Has(undo.err, "not the user's own journal: " + std::string(c.reason))) << undo.err;
            EXPECT_EQ(undo.out, "");
            EXPECT_EQ(ReadFile(dir / "a.mp3"), kRepaired);
        }
    }
}

// A crash can cut the journal anywhere. Its change line is on the disk
// before the file is written, so a cut within that line means the file
// was never written; a cut behind it leaves a change without its after
// line, which undo puts back by the file's identity and bytes.
TEST(Undo, AJournalCutAtAnyByteOfItsLinesUndoesTheRun) {
    TempDir dir, keep;
    WriteFile(dir / "a.mp3", kFixable);
    const std::string journal = keep / "j", cutJournal = keep / "cut";
    ASSERT_EQ(RepairWithJournal(dir.path(), journal), 0);
    const std::string whole = TextOf(journal);
    const std::size_t changeStart = whole.find("\nchange ") + 1;
    const std::size_t changeEnd = whole.find('\n', changeStart) + 1;  // behind its newline
    ASSERT_EQ(whole.back(), '\n');
    // Every cut short of the whole journal; the file is rewritten in place
    // (the same inode) as the run left it at that point.
    for (std::size_t cut = changeStart; cut < whole.size(); ++cut) {
        SCOPED_TRACE("journal cut at byte " + std::to_string(cut) + " of " + std::to_string(whole.size()));
        // The change line not yet whole: the write never happened.
        WriteFile(dir / "a.mp3", cut < changeEnd ? kFixable : kRepaired);
        WriteFile(cutJournal, Text(whole.substr(0, cut)));
        ASSERT_EQ(::chmod(cutJournal.c_str(), 0600), 0);

        const RunResult undo = Undo(cutJournal);
        EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
        EXPECT_EQ(ReadFile(dir / "a.mp3"), kFixable);
        EXPECT_EQ(Has(undo.err, "a torn last line"), cut != changeStart && cut != changeEnd) << undo.err;
        if (cut >= changeEnd) {
            EXPECT_TRUE(Has(undo.out, "restored: " + dir / "a.mp3")) << undo.out;
            EXPECT_TRUE(Has(undo.err, "no after line (the run was cut short)")) << undo.err;
        } else {
            EXPECT_FALSE(Has(undo.out, "restored: ")) << undo.out;
        }
    }
}

// A run that appends to a journal an earlier run left torn (a crash
// mid-line) marks the torn line, and undo passes over it as torn rather
// than as a line that cannot be read.
TEST(Undo, ARunAppendedBehindATornLineLeavesBothUndoable) {
    struct Case {
        const char* name;
        const char* cutBehind;  // the journal is cut a few bytes behind this text's start
        bool firstWritten;      // the first run's write was made
    } cases[] = {
        {"within the change line", "\nchange ", false},
        {"within the after line", "\nafter ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir, keep;
        WriteFixable(dir, {"one/a.mp3", "two/b.mp3"});
        const std::string journal = keep / "j";
        ASSERT_EQ(RepairWithJournal(dir / "one", journal), 0);
        const std::string text = TextOf(journal);
        const std::size_t cut = text.find(c.cutBehind) + 12;
        ASSERT_EQ(::truncate(journal.c_str(), static_cast<off_t>(cut)), 0);
        if (!c.firstWritten) WriteFile(dir / "one/a.mp3", kFixable);
        ASSERT_EQ(RepairWithJournal(dir / "two", journal), 0);

        const RunResult undo = Undo(journal);
        EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
        EXPECT_TRUE(Has(undo.err, "a torn line (a run cut short); ignored")) << undo.err;
        EXPECT_FALSE(Has(undo.err, "left alone")) << undo.err;
        EXPECT_EQ(ReadFile(dir / "one/a.mp3"), kFixable);
        EXPECT_EQ(ReadFile(dir / "two/b.mp3"), kFixable);
    }
}

// The journal fills up (a full disk) at any byte of a run: the file whose
// change line did not go in whole is not written, the run ends with the
// journal's reason, and undo puts back every file the run did change.
TEST(Undo, AFullJournalAtAnyByteLeavesEveryChangeUndoable) {
    const JournalFailureGuard guard;
    const std::vector<std::string> names = {"a.mp3", "b.mp3"};
    // What a whole run journals.
    std::size_t total = 0;
    {
        TempDir dir, keep;
        for (const std::string& n : names) WriteFile(dir / n, kFixable);
        ASSERT_EQ(RepairWithJournal(dir.path(), keep / "j"), 0);
        total = TextOf(keep / "j").size();
    }
    for (std::size_t taken = 0; taken < total; ++taken) {
        SCOPED_TRACE("the journal takes " + std::to_string(taken) + " of " + std::to_string(total) + " bytes");
        TempDir dir, keep;
        for (const std::string& n : names) WriteFile(dir / n, kFixable);
        const std::string journal = keep / "j";
        JournalWriter writer;
        ASSERT_TRUE(writer.Open(journal, "tagfix-cli 1.0.0.0", dir.path())) << writer.Error();
        RepairOptions options;
        AttachJournal(options, writer);
        RecordingOwner owner;
        JournalWriter::InjectWriteFailure(taken, ENOSPC);
        bool failed = false;
        try {
            RunRepair(owner, CString(dir.path()), 1, options);
        } catch (const CFileException& e) {
            failed = true;
            EXPECT_EQ(e.GetFileName().str(), journal);
        }
        JournalWriter::InjectWriteFailure(0, 0);
        EXPECT_TRUE(failed);
        writer.Close();
        const std::string text = TextOf(journal);
        EXPECT_TRUE(text.empty() || text.back() == '\n') << "a line taken back whole:\n" << text;

        const RunResult undo = Undo(journal);
        EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
        for (const std::string& n : names) EXPECT_EQ(ReadFile(dir / n), kFixable) << n;
    }
}

// --force puts back a change whose file was touched since (a time set, a
// chmod), wherever identity and bytes say it is the file the repair wrote;
// anything else it leaves alone as a plain undo does.
TEST(Undo, ForceRestoresAFileTouchedSinceButNoOtherChange) {
    struct Case {
        const char* name;
        const char* tamper;  // run on the repaired file's path
        const char* refused;  // without --force
        const char* forceRefused;  // with it; nullptr: restored
    } cases[] = {
        {"touched", "touch -d 2001-01-01", "modified since the repair", nullptr},
        {"chmod (its change time)", "chmod 0640", "changed since the repair: its change time differs", nullptr},
        {"a byte of the tag header", "printf '\\004' | dd conv=notrunc bs=1 seek=3 status=none of=",
         "tag header changed since", "tag header changed since"},
        {"the identifier", "printf 'TXXX' | dd conv=notrunc bs=1 seek=26 status=none of=", "bytes changed since",
         "bytes changed since"},
        {"a byte more", "printf 'x' >>", "size changed", "size changed"},
        {"a copy renamed over it, its time kept",
         "sh -c 'cp -p \"$0\" \"$0.new\" && mv \"$0.new\" \"$0\"'",
         "another file than the one the repair wrote", "another file than the one the repair wrote"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir, keep;
        WriteFile(dir / "a.mp3", kFixable);
        const std::string journal = keep / "j";
        ASSERT_EQ(RepairWithJournal(dir.path(), journal), 0);
        const std::string path = dir / "a.mp3";
        const std::string command = c.tamper;
        Shell(command + (command.back() == '=' ? "" : " ") + ShellQuote(path));
        const Bytes tampered = ReadFile(path);

        const RunResult plain = Undo(journal);
        EXPECT_EQ(plain.status, 1);
        EXPECT_TRUE(Has(plain.out, std::string("not restored (") + c.refused)) << plain.out;
        EXPECT_EQ(ReadFile(path), tampered);

        const RunResult forced = Undo(journal, "--force");
        if (c.forceRefused) {
            EXPECT_EQ(forced.status, 1);
            EXPECT_TRUE(Has(forced.out, std::string("not restored (") + c.forceRefused)) << forced.out;
            EXPECT_EQ(ReadFile(path), tampered);
        } else {
            EXPECT_EQ(forced.status, 0) << forced.out << forced.err;
            EXPECT_TRUE(Has(forced.out, "restored: " + path)) << forced.out;
            EXPECT_EQ(ReadFile(path), kFixable);
        }
    }
}

// undo speaks the user's language alone: under a Japanese locale a journal
// line it cannot read and a change it leaves alone are told in Japanese,
// with no English word left among them (only paths and numbers), and in
// the C locale in English.
TEST(Undo, ItsReasonsAreInTheUsersLanguageAlone) {
    const std::string size = std::to_string(kRepaired.size()), bigger = std::to_string(kRepaired.size() + 1);
    struct Case {
        const char* name;
        const char* journalTail;  // appended to the journal
        bool growFile;            // a byte appended to the repaired file
        std::string english, japanese;  // in the output, each with PATH or JOURNAL:LINE
    } cases[] = {
        {"a line that is not a journal's", "bogus line\n", false, "JOURNAL:4: not a journal line; left alone",
         "JOURNAL:4: ジャーナルの行ではありません。この行はそのままにします"},
        {"a line without its path", "change size=1 mtime=0.000000000\n", false,
         "JOURNAL:4: key 'path' missing; left alone", "JOURNAL:4: キー 'path' がありません。この行はそのままにします"},
        {"the file a byte longer", "", true, "not restored (size changed: " + size + " then, " + bigger + " now): PATH",
         "元に戻しませんでした (サイズが変わりました: 修正時 " + size + "、現在 " + bigger + "): PATH"},
    };
    const bool japanese = HaveJapaneseLocale();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir, keep;
        WriteFile(dir / "a.mp3", kFixable);
        const std::string journal = keep / "j", path = dir / "a.mp3";
        ASSERT_EQ(RepairWithJournal(dir.path(), journal), 0);
        Shell("printf '%s' " + ShellQuote(c.journalTail) + " >>" + ShellQuote(journal));
        if (c.growFile) Shell("printf x >>" + ShellQuote(path));
        const auto expected = [&](std::string text) {
            for (const auto& [name, value] : {std::pair<std::string, std::string>{"JOURNAL", journal}, {"PATH", path}})
                if (const std::size_t at = text.find(name); at != std::string::npos)
                    text.replace(at, name.size(), value);
            return text;
        };
        RunResult r = Undo(journal);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(Has(r.out + r.err, expected(c.english))) << r.out << r.err;
        if (*c.journalTail) {
            EXPECT_TRUE(Has(r.err, ", 1 unreadable line\n")) << r.err;
        }
        if (!japanese) continue;
        r = RunCommand(JapaneseCli("undo " + ShellQuote(journal)));
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(Has(r.out + r.err, expected(c.japanese))) << r.out << r.err;
        // Every line, past the program's name and with the paths taken out,
        // holds no Latin letter: nothing of it was left in English.
        std::string rest = r.out + r.err;
        for (const std::string& name : {std::string("tagfix-cli undo: "), journal, path})
            for (std::size_t at; (at = rest.find(name)) != std::string::npos;) rest.erase(at, name.size());
        for (const char* key : {"'path'"})  // a journal's key, named as the file has it
            for (std::size_t at; (at = rest.find(key)) != std::string::npos;) rest.erase(at, std::strlen(key));
        EXPECT_EQ(std::count_if(rest.begin(), rest.end(), [](char ch) { return std::isalpha(static_cast<unsigned char>(ch)); }),
                  0)
            << rest;
    }
    if (!japanese) GTEST_SKIP() << "the ja_JP.UTF-8 locale is missing and cannot be made: English only";
}
