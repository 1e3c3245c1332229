// The journal of a repair and what undo does with it: run journals kept in
// the user's state folder, only a journal of one's own, the write-ahead
// order, and undo's walk along each path without links.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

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

    for (const char* args : {"undo --last --list", "undo --last JOURNAL", "undo --list JOURNAL"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(RunCommand(env + Cli(args)).status, 2);
    }
}
