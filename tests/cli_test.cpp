#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace {
const Bytes kFixable = Tag(3, Frame("TDRC", B({0}) + Text("2004")), 10);
}  // namespace

TEST(TagfixCli, RepairEndToEnd) {
    TempDir dir;
    MakeDirs(dir / "sub");
    WriteFile(dir / "a.mp3", kFixable);
    WriteFile(dir / "sub/b.mp3", kFixable);
    WriteFile(dir / "c.mp3", Tag(4, {}, 10));

    RunResult r = RunCommand(Cli("repair --recursive " + ShellQuote(dir.path())));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, dir / "a.mp3" + "\n" + dir / "sub/b.mp3" + "\n");
    EXPECT_EQ(LastLine(r.err), "編集が完了しました\n");
    EXPECT_NE(r.err.find("3 .mp3 files inspected"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("changed: 2\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not version 2.3: 1\n"), std::string::npos) << r.err;

    r = RunCommand(Cli("repair " + ShellQuote(dir.path())));  // nothing left to change
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST(TagfixCli, UsageAndFolderProblems) {
    struct Case {
        std::string args;
        int status;
        std::string errHas;
    } cases[] = {
        {"repair ''", 2, "パスが入力されていません"},
        {"repair /nonexistent/folder", 2, "/nonexistent/folder: フォルダが存在しません"},
        {"repair", 2, "FOLDER is missing"},
        {"repair --bogus /tmp", 2, "unknown option"},
        {"frobnicate", 2, "unknown command"},
        {"", 2, "Usage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = RunCommand(Cli(c.args));
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    const RunResult help = RunCommand(Cli("repair --help"));
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--recursive"), std::string::npos);
}
