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
    EXPECT_EQ(LastLine(r.err), "tagfix-cli: Editing is complete\n");
    EXPECT_NE(r.err.find("3 .mp3 files inspected"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("changed: 2\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not version 2.3: 1\n"), std::string::npos) << r.err;

    r = RunCommand(Cli("repair " + ShellQuote(dir.path())));  // nothing left to change
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

// The outcome lines, each a message with the program's name before it, in
// the user's language alone: English in the C locale, the template's
// Japanese texts under a Japanese one.
TEST(TagfixCli, OutcomeLinesInTheUsersLanguage) {
    TempDir dir, empty;
    WriteFile(dir / "a.mp3", kFixable);  // a track, named where a folder belongs
    std::string likeDir = dir.path();
    likeDir.back() = '?';
    struct Case {
        std::string args;
        int status;
        std::string english, japanese;  // the last line of standard error
    } cases[] = {
        {"repair ''", 2, "tagfix-cli: No path has been entered\n", "tagfix-cli: パスが入力されていません\n"},
        {"repair /nonexistent/folder", 2, "tagfix-cli: /nonexistent/folder: Folder does not exist\n",
         "tagfix-cli: /nonexistent/folder: フォルダが存在しません\n"},
        {"repair " + ShellQuote(dir / "a.mp3"), 2, "tagfix-cli: " + dir / "a.mp3" + ": Not a folder\n",
         "tagfix-cli: " + dir / "a.mp3" + ": フォルダではありません\n"},
        {"repair -n " + ShellQuote(empty.path()), 0, "tagfix-cli: Editing is complete\n",
         "tagfix-cli: 編集が完了しました\n"},
        // A folder, never a pattern: "*" and "?" are characters of a name.
        {"repair " + ShellQuote(dir / "*.*"), 2, "tagfix-cli: " + dir / "*.*" + ": Folder does not exist\n",
         "tagfix-cli: " + dir / "*.*" + ": フォルダが存在しません\n"},
        {"repair -r " + ShellQuote(dir / "*"), 2, "tagfix-cli: " + dir / "*" + ": Folder does not exist\n",
         "tagfix-cli: " + dir / "*" + ": フォルダが存在しません\n"},
        {"repair " + ShellQuote(dir / "*.mp3"), 2, "tagfix-cli: " + dir / "*.mp3" + ": Folder does not exist\n",
         "tagfix-cli: " + dir / "*.mp3" + ": フォルダが存在しません\n"},
        {"repair " + ShellQuote(likeDir), 2, "tagfix-cli: " + likeDir + ": Folder does not exist\n",
         "tagfix-cli: " + likeDir + ": フォルダが存在しません\n"},
    };
    const bool japanese = HaveJapaneseLocale();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        RunResult r = RunCommand(Cli(c.args));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(LastLine(r.err), c.english) << r.err;
        EXPECT_EQ(r.out, "");
        if (!japanese) continue;
        r = RunCommand(JapaneseCli(c.args));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(LastLine(r.err), c.japanese) << r.err;
        // The run that walks: its summary is in Japanese too.
        if (c.status == 0) {
            EXPECT_NE(r.err.find("tagfix-cli repair: .mp3 ファイル 0 件を "), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(ReadFile(dir / "a.mp3"), kFixable);
    const RunResult help = RunCommand(Cli("repair --help"));
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--recursive"), std::string::npos);
    if (!japanese) GTEST_SKIP() << "the ja_JP.UTF-8 locale is missing and cannot be made: English only";
}

// A usage error is one line naming what is at fault and one saying where the
// help is, in the user's language, exit status 2 and nothing on standard
// output; the option that takes a value is named when its value is missing
// or wrong, before any operand is looked at.
TEST(TagfixCli, UsageErrorsNameWhatIsAtFaultInOneLine) {
    struct Case {
        const char* args;
        const char* english;
        const char* japanese;
        const char* help;  // the command whose help the second line names
    } cases[] = {
        {"", "tagfix-cli: a command is missing (repair, undo or inspect)",
         "tagfix-cli: コマンドが指定されていません (repair、undo、inspect のいずれか)", "tagfix-cli"},
        {"frobnicate", "tagfix-cli: unknown command 'frobnicate'", "tagfix-cli: 不明なコマンドです: 'frobnicate'",
         "tagfix-cli"},
        {"--bogus", "tagfix-cli: unknown option '--bogus'", "tagfix-cli: 不明なオプションです: '--bogus'", "tagfix-cli"},
        {"repair", "tagfix-cli repair: FOLDER is missing", "tagfix-cli repair: FOLDER が指定されていません",
         "tagfix-cli repair"},
        {"repair a b", "tagfix-cli repair: one FOLDER only", "tagfix-cli repair: FOLDER は一つだけ指定してください",
         "tagfix-cli repair"},
        {"repair -j", "tagfix-cli repair: -j needs a value", "tagfix-cli repair: -j には値が必要です",
         "tagfix-cli repair"},
        {"repair -j lib", "tagfix-cli repair: -j takes a number from 1 to 64, not 'lib'",
         "tagfix-cli repair: -j には 1 から 64 までの数を指定してください ('lib' は使えません)", "tagfix-cli repair"},
        {"repair -rj0 /nonexistent", "tagfix-cli repair: -j takes a number from 1 to 64, not '0'",
         "tagfix-cli repair: -j には 1 から 64 までの数を指定してください ('0' は使えません)", "tagfix-cli repair"},
        {"repair --jobs=65 /nonexistent", "tagfix-cli repair: --jobs takes a number from 1 to 64, not '65'",
         "tagfix-cli repair: --jobs には 1 から 64 までの数を指定してください ('65' は使えません)", "tagfix-cli repair"},
        {"repair --journal= /nonexistent", "tagfix-cli repair: --journal needs a value",
         "tagfix-cli repair: --journal には値が必要です", "tagfix-cli repair"},
        {"repair -q /nonexistent", "tagfix-cli repair: unknown option '-q'", "tagfix-cli repair: 不明なオプションです: '-q'",
         "tagfix-cli repair"},
        {"repair --recursive=yes /nonexistent", "tagfix-cli repair: --recursive takes no value",
         "tagfix-cli repair: --recursive は値を取りません", "tagfix-cli repair"},
        {"repair -n --journal j /nonexistent", "tagfix-cli repair: --dry-run writes nothing, so it keeps no journal",
         "tagfix-cli repair: --dry-run は何も書き込まないため、ジャーナルは記録できません", "tagfix-cli repair"},
        {"inspect --level", "tagfix-cli inspect: --level needs a value", "tagfix-cli inspect: --level には値が必要です",
         "tagfix-cli inspect"},
        {"inspect --level=3 x", "tagfix-cli inspect: --level takes 0, 1 or 2",
         "tagfix-cli inspect: --level には 0、1、2 のいずれかを指定してください", "tagfix-cli inspect"},
        {"undo", "tagfix-cli undo: JOURNAL is missing", "tagfix-cli undo: JOURNAL が指定されていません", "tagfix-cli undo"},
    };
    const bool japanese = HaveJapaneseLocale();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        RunResult r = RunCommand(Cli(c.args));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string(c.english) + "\nTry '" + c.help + " --help' for more information.\n");
        if (!japanese) continue;
        r = RunCommand(JapaneseCli(c.args));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string(c.japanese) + "\n詳しくは '" + c.help + " --help' を実行してください。\n");
    }
    if (!japanese) GTEST_SKIP() << "the ja_JP.UTF-8 locale is missing and cannot be made: English only";
}

// "/?" asks for the help as Windows programs take it, at either level; after
// "--" it is an operand like any other.
TEST(TagfixCli, SlashQuestionMarkIsHelp) {
    const RunResult top = RunCommand(Cli("'/?'"));
    EXPECT_EQ(top.status, 0);
    EXPECT_EQ(top.out.rfind("Usage: tagfix-cli COMMAND", 0), 0u) << top.out;
    const RunResult repair = RunCommand(Cli("repair -r '/?'"));
    EXPECT_EQ(repair.status, 0);
    EXPECT_EQ(repair.out.rfind("Usage: tagfix-cli repair", 0), 0u) << repair.out;
    const RunResult operand = RunCommand(Cli("repair -n -- '/?'"));
    EXPECT_EQ(operand.status, 2) << operand.err;
    EXPECT_EQ(operand.out, "");
}
