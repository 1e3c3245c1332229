// tagfix-cli.exe as a Windows user runs it: paths with backslashes or
// forward slashes, names outside the ANSI code page on the command line and
// in the output, a journal and its undo on Windows paths.
#include <gtest/gtest.h>

#include <string>

#include "support/TestSupport.h"

namespace {
const Bytes kFixable = Tag(3, Frame("TDRC", B({0}) + Text("2004")), 10);

std::string Backslashed(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}
}  // namespace

TEST(TagfixCliExe, RepairsUnderWindowsPathsAndNames) {
    TempDir dir;
    const std::string folder = Backslashed(dir.path());
    MakeDirs(dir / "한국");
    WriteFile(dir / "한국/노래 \xF0\x9F\x8E\xB5.mp3", kFixable);
    WriteFile(dir / "a.mp3", kFixable);
    struct Case {
        std::string args;
        std::string out;
    } cases[] = {
        {"repair --recursive " + ShellQuote(folder),
         folder + "\\a.mp3\n" + folder + "\\한국\\노래 \xF0\x9F\x8E\xB5.mp3\n"},
        // Forward slashes as typed: the lines keep them.
        {"repair --recursive " + ShellQuote(dir.path()), dir / "a.mp3" + "\n" + dir / "한국/노래 \xF0\x9F\x8E\xB5.mp3\n"},
        // A name outside the ANSI code page as the folder itself.
        {"repair " + ShellQuote(folder + "\\한국"), folder + "\\한국\\노래 \xF0\x9F\x8E\xB5.mp3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        WriteFile(dir / "한국/노래 \xF0\x9F\x8E\xB5.mp3", kFixable);
        WriteFile(dir / "a.mp3", kFixable);
        const RunResult r = RunCommand(Cli(c.args));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(LastLine(r.err), "編集が完了しました\n");
    }
}

TEST(TagfixCliExe, JournalAndUndoOnWindowsPaths) {
    TempDir dir;
    MakeDirs(dir / "曲");
    WriteFile(dir / "曲/한.mp3", kFixable);
    const std::string journal = Backslashed(dir / "journal.txt");
    const RunResult repaired =
        RunCommand(Cli("repair --journal " + ShellQuote(journal) + " " + ShellQuote(Backslashed(dir / "曲"))));
    ASSERT_EQ(repaired.status, 0) << repaired.err;
    ASSERT_NE(ReadFile(dir / "曲/한.mp3"), kFixable);
    // The journal names the file by its absolute Windows path.
    EXPECT_NE(Slurp(journal).find("path=" + Backslashed(dir / "曲/한.mp3")), std::string::npos) << Slurp(journal);
    const RunResult undone = RunCommand(Cli("undo " + ShellQuote(journal)));
    EXPECT_EQ(undone.status, 0) << undone.err;
    EXPECT_EQ(ReadFile(dir / "曲/한.mp3"), kFixable);
    EXPECT_NE(undone.err.find("1 restored"), std::string::npos) << undone.err;
}

TEST(TagfixCliExe, FolderProblemsAndVersion) {
    struct Case {
        std::string args;
        int status;
        std::string errHas;
    } cases[] = {
        {"repair \"\"", 2, "パスが入力されていません"},
        {"repair C:\\no\\such\\folder", 2, "フォルダが存在しません"},
        {"repair \\\\no-such-server\\share", 2, "フォルダが存在しません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = RunCommand(Cli(c.args));
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    }
    EXPECT_EQ(RunCommand(Cli("--version")).out, "tagfix-cli 1.0.0.0\n");
}
