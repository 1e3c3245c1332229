// tagfix-cli.exe as a Windows user runs it: paths with backslashes or
// forward slashes, names outside the ANSI code page on the command line and
// in the output, a journal and its undo on Windows paths.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32/Wide.h"
#include "support/TestSupport.h"
#include "WindowsSupport.h"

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
        EXPECT_EQ(LastLine(r.err), "tagfix-cli: 編集が完了しました\n");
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
    // Wine speaks the prefix's language, Japanese.
    EXPECT_NE(undone.err.find("元に戻した 1 件"), std::string::npos) << undone.err;
}

TEST(TagfixCliExe, FolderProblemsAndVersion) {
    TempDir dir;
    const std::string track = dir / "a.mp3";  // a file where the folder belongs
    WriteFile(track, kFixable);
    struct Case {
        std::string args;
        int status;
        std::string errHas;
    } cases[] = {
        {"repair \"\"", 2, "パスが入力されていません"},
        {"repair C:\\no\\such\\folder", 2, "フォルダが存在しません"},
        {"repair \\\\no-such-server\\share", 2, "フォルダが存在しません"},
        {"repair " + ShellQuote(Backslashed(track)), 2, Backslashed(track) + ": フォルダではありません"},
        // No Windows name holds a wildcard: the text names no folder.
        {"repair C:\\windows\\*.*", 2, "フォルダが存在しません"},
        {"repair C:\\window?", 2, "フォルダが存在しません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = RunCommand(Cli(c.args));
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    }
    EXPECT_EQ(RunCommand(Cli("--version")).out, "tagfix-cli 1.0.0.0\n");
}

namespace {
// Fixtures whose names Windows' own path rules would rewrite ("a." is "a",
// "CON" the console), made and read through the long-path form, which takes
// every name as it stands.
std::wstring AsItStands(const std::string& path) { return L"\\\\?\\" + WidenUtf8(Backslashed(path)); }

void MakeFolderAsItStands(const std::string& path) { ASSERT_TRUE(::CreateDirectoryW(AsItStands(path).c_str(), nullptr)); }

void WriteAsItStands(const std::string& path, const Bytes& bytes) {
    const HANDLE h = ::CreateFileW(AsItStands(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    DWORD put = 0;
    ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
    ::CloseHandle(h);
}

Bytes ReadAsItStands(const std::string& path) {
    const HANDLE h = ::CreateFileW(AsItStands(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                   nullptr);
    if (h == INVALID_HANDLE_VALUE) return Bytes();
    Bytes bytes(4096);
    DWORD got = 0;
    ::ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    ::CloseHandle(h);
    bytes.resize(got);
    return bytes;
}

// A folder named "album." beside "album", one named "trail " beside
// "trail", and tracks named like devices, each with a year to repair.
struct OddNames {
    TempDir dir;
    std::string folder = Backslashed(dir.path());
    // In the walk's order (by name).
    std::vector<std::string> tracks = {"COM1.mp3", "CON.mp3", "album\\in.mp3", "album.\\in_dot.mp3",
                                       "aux.mp3",  "nul.MP3", "trail\\in.mp3", "trail \\in_space.mp3"};
    OddNames() {
        for (const char* sub : {"album", "album.", "trail", "trail "}) MakeFolderAsItStands(folder + "\\" + sub);
        Reset();
    }
    // The C runtime's removal would not reach these names.
    ~OddNames() {
        for (const std::string& t : tracks) ::DeleteFileW(AsItStands(folder + "\\" + t).c_str());
        for (const char* sub : {"album", "album.", "trail", "trail "})
            ::RemoveDirectoryW(AsItStands(folder + "\\" + sub).c_str());
    }
    void Reset() {
        for (const std::string& t : tracks) WriteAsItStands(folder + "\\" + t, kFixable);
    }
    std::string Lines(const std::string& prefix, const std::vector<std::string>& which) const {
        std::string out;
        for (const std::string& t : which) out += prefix + t + "\n";
        return out;
    }
};

// The working folder for a child started meanwhile; the old one back after.
struct InFolder {
    explicit InFolder(const std::string& path) {
        wchar_t old[MAX_PATH];
        ::GetCurrentDirectoryW(MAX_PATH, old);
        m_old = old;
        ::SetCurrentDirectoryW(WidenUtf8(path).c_str());
    }
    ~InFolder() { ::SetCurrentDirectoryW(m_old.c_str()); }
    std::wstring m_old;
};
}  // namespace

TEST(TagfixCliExe, NamesWindowsWouldRewriteAreTheFilesTheyName) {
    OddNames tree;
    const std::string& f = tree.folder;
    struct Case {
        std::string what, cwd, args, out;
        std::vector<std::string> changed;
    } cases[] = {
        {"the whole tree", "", "repair -r " + ShellQuote(f), tree.Lines(f + "\\", tree.tracks), tree.tracks},
        {"typed with the long-path prefix: shown without it", "", "repair -r " + ShellQuote("\\\\?\\" + f),
         tree.Lines(f + "\\", tree.tracks), tree.tracks},
        {"a folder ending in a dot, not its sibling", "", "repair " + ShellQuote(f + "\\album."),
         f + "\\album.\\in_dot.mp3\n", {"album.\\in_dot.mp3"}},
        {"a folder ending in a space, not its sibling", "", "repair " + ShellQuote(f + "\\trail "),
         f + "\\trail \\in_space.mp3\n", {"trail \\in_space.mp3"}},
        {"relative, from the working folder", f, "repair album.", "album.\\in_dot.mp3\n", {"album.\\in_dot.mp3"}},
        {"relative with dots", f + "\\album", "repair " + ShellQuote("..\\trail "), "..\\trail \\in_space.mp3\n",
         {"trail \\in_space.mp3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree.Reset();
        RunResult r;
        if (c.cwd.empty()) {
            r = RunCommand(Cli(c.args));
        } else {
            const InFolder in(c.cwd);
            r = RunCommand(Cli(c.args));
        }
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << r.err;
        for (const std::string& t : tree.tracks) {
            SCOPED_TRACE(t);
            const bool changed = std::find(c.changed.begin(), c.changed.end(), t) != c.changed.end();
            EXPECT_EQ(ReadAsItStands(f + "\\" + t) != kFixable, changed);
        }
    }
}

TEST(TagfixCliExe, InspectAndUndoReachNamesWindowsWouldRewrite) {
    OddNames tree;
    const std::string& f = tree.folder;
    for (const std::string& t : tree.tracks) {
        SCOPED_TRACE(t);
        // A tag and no audio: read (result 2), not "could not be opened".
        const RunResult r = RunCommand(Cli("inspect --level 0 " + ShellQuote(f + "\\" + t)));
        EXPECT_NE(r.out.find("path:             " + f + "\\" + t + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("result:           2 "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("tag_version:      3\n"), std::string::npos) << r.out;
    }
    const std::string journal = f + "\\journal.txt";
    ASSERT_EQ(RunCommand(Cli("repair -r --journal " + ShellQuote(journal) + " " + ShellQuote(f))).status, 0);
    const RunResult undone = RunCommand(Cli("undo " + ShellQuote(journal)));
    EXPECT_EQ(undone.status, 0) << undone.err;
    EXPECT_NE(undone.err.find("元に戻した " + std::to_string(tree.tracks.size()) + " 件"), std::string::npos) << undone.err;
    for (const std::string& t : tree.tracks) EXPECT_EQ(ReadAsItStands(f + "\\" + t), kFixable) << t;
}

namespace {
// The line of a field in inspect's plain output.
std::string FieldLine(const std::string& out, const std::string& key) {
    const std::size_t at = out.find("\n" + key + ":");
    if (at == std::string::npos) return std::string();
    const std::size_t value = out.find_first_not_of(' ', at + key.size() + 2);
    return out.substr(value, out.find('\n', value) - value);
}
}  // namespace

// Text stays Unicode inside and is converted once, at the output: a pipe or
// file in the console's code page (932 here) where the program has a console,
// UTF-8 where it has none or --encoding utf-8 asks; JSON UTF-8 always.
TEST(TagfixCliExe, InspectWritesEachTextInTheOutputsEncoding) {
    TempDir dir;
    const std::string folder = Backslashed(dir.path());
    const std::string emoji = "\xF0\x9F\x8E\xB5";
    struct Name {
        std::string file, title;
        std::string fileCp932, titleCp932;  // as code page 932 holds them
    } names[] = {
        {"日本語の歌.mp3", "歌", "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x89\xCC.mp3", "\x89\xCC"},
        {"한국 노래.mp3", "앨범", "?? ??.mp3", "??"},
        {emoji + ".mp3", "a" + emoji, "?.mp3", "a?"},
    };
    for (const Name& n : names) {
        SCOPED_TRACE(n.file);
        const Bytes title = B({3}) + Text(n.title);
        WriteFile(dir / n.file, Tag(4, Frame("TIT2", title, SizeForm::Syncsafe)) + AudioFrames(3));
        const std::string path = folder + "\\" + n.file;
        struct Run {
            const char* what;
            bool console;
            std::string options, path, title;
        } runs[] = {
            {"a console: its code page", true, "", folder + "\\" + n.fileCp932, n.titleCp932},
            {"a console, --encoding utf-8", true, "--encoding utf-8 ", path, n.title},
            {"no console: UTF-8", false, "", path, n.title},
        };
        for (const Run& run : runs) {
            SCOPED_TRACE(run.what);
            const RunResult r = RunCommandWith(Cli("inspect " + run.options + ShellQuote(path)), run.console);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "path:             " + run.path);
            EXPECT_EQ(FieldLine(r.out, "title"), run.title);
        }
        for (const bool console : {true, false}) {
            SCOPED_TRACE(console ? "--json, a console" : "--json, no console");
            const RunResult json = RunCommandWith(Cli("inspect --json " + ShellQuote(path)), console);
            EXPECT_EQ(json.status, 0) << json.err;
            std::string escaped = path;
            for (std::size_t at = 0; (at = escaped.find('\\', at)) != std::string::npos; at += 2)
                escaped.insert(at, "\\");
            EXPECT_NE(json.out.find("\"path\":\"" + escaped + "\""), std::string::npos) << json.out;
            EXPECT_NE(json.out.find("\"title\":\"" + n.title + "\""), std::string::npos) << json.out;
        }
    }
}

// Messages the same way, on every command: the outcome of a repair read
// with "type" in cmd is Japanese, not mojibake.
TEST(TagfixCliExe, MessagesToAPipeInTheConsolesCodePage) {
    TempDir dir;
    WriteFile(dir / "a.mp3", kFixable);
    const std::string done = "tagfix-cli: 編集が完了しました\n", doneCp932 = "tagfix-cli: \x95\xD2\x8FW\x82\xAA\x8A\xAE\x97\xB9\x82\xB5\x82\xDC\x82\xB5\x82\xBD\n";
    struct Case {
        const char* what;
        bool console;
        std::string options, last;
    } cases[] = {
        {"a console", true, "", doneCp932},
        {"a console, --encoding utf-8", true, "--encoding utf-8 ", done},
        {"a console, --encoding=UTF-8", true, "--encoding=UTF-8 ", done},
        {"no console", false, "", done},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir / "a.mp3", kFixable);
        const RunResult r = RunCommandWith(Cli("repair " + c.options + ShellQuote(dir.path())), c.console);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(LastLine(r.err), c.last);
    }
    const RunResult wrong = RunCommandWith(Cli("repair --encoding cp932 " + ShellQuote(dir.path())), false);
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("--encoding"), std::string::npos) << wrong.err;
}

// Reasons as Windows gives them, with the error's code, in the user's
// language (Japanese in the tests' prefix); a file another program holds
// open is one reason however it holds it.
TEST(TagfixCliExe, ReasonsAsWindowsGivesThem) {
    TempDir dir;
    const std::string path = Backslashed(dir / "held.mp3");
    struct Case {
        const char* what;
        DWORD share;          // of the handle another program holds on the file
        std::string inspect;  // the reason inspect gives; empty: it loads the file
    } cases[] = {
        {"held sharing nothing", 0, "別のプログラムが使用中です (エラー 32)"},
        {"held sharing reading", FILE_SHARE_READ, ""},
        {"held sharing reading and writing", FILE_SHARE_READ | FILE_SHARE_WRITE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(path, kFixable);
        const HANDLE held = ::CreateFileW(WidenUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE, c.share, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        const RunResult repaired = RunCommand(Cli("repair --verbose " + ShellQuote(Backslashed(dir.path()))));
        const RunResult inspected = RunCommand(Cli("inspect " + ShellQuote(path)));
        ::CloseHandle(held);
        EXPECT_EQ(repaired.status, 3) << repaired.err;
        EXPECT_EQ(repaired.out, "対象外 (他のプログラムが使用中): " + path + "\n");
        if (c.inspect.empty()) EXPECT_EQ(inspected.err, "") << inspected.err;
        else EXPECT_EQ(inspected.err, "tagfix-cli: " + path + ": " + c.inspect + "\n");
    }
    // Not there: the system's own words, and its code.
    const RunResult gone = RunCommand(Cli("inspect " + ShellQuote(Backslashed(dir / "gone.mp3"))));
    EXPECT_EQ(gone.status, 1);
    EXPECT_NE(gone.err.find(" (エラー 2)\n"), std::string::npos) << gone.err;
    EXPECT_EQ(gone.err.find("No such file"), std::string::npos) << gone.err;
}

namespace {
// A program's resources, read as Explorer reads them (the file mapped as
// data, never run).
struct Resources {
    explicit Resources(const std::string& path)
        : exe(path), module(::LoadLibraryExW(WidenUtf8(path).c_str(), nullptr,
                                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~Resources() {
        if (module) ::FreeLibrary(module);
    }
    std::string Raw(LPCWSTR type, LPCWSTR name) const {
        const HRSRC found = module ? ::FindResourceW(module, name, type) : nullptr;
        if (!found) return std::string();
        const HGLOBAL loaded = ::LoadResource(module, found);
        return std::string(static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(module, found));
    }
    std::string Version(const wchar_t* field) const {
        const std::wstring wide = WidenUtf8(exe);
        DWORD ignored = 0;
        std::string block(::GetFileVersionInfoSizeW(wide.c_str(), &ignored), '\0');
        if (block.empty() || !::GetFileVersionInfoW(wide.c_str(), 0, static_cast<DWORD>(block.size()), block.data()))
            return std::string();
        wchar_t* value = nullptr;
        UINT length = 0;
        const std::wstring query = std::wstring(L"\\StringFileInfo\\041103a4\\") + field;
        if (!::VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) return std::string();
        return NarrowToUtf8(std::wstring(value, length ? length - 1 : 0));
    }
    std::string exe;
    HMODULE module;
};
}  // namespace

TEST(WindowsPrograms, CarryTheirVersionIconAndManifest) {
    struct Program {
        const char* path;
        const char* originalName;
    } programs[] = {
        {TAGFIX_CLI, "tagfix-cli.exe"},
#ifdef TAGFIX_DIALOG
        {TAGFIX_DIALOG, "tagfix.exe"},
#endif
    };
    for (const Program& p : programs) {
        SCOPED_TRACE(p.originalName);
        const Resources r(p.path);
        ASSERT_NE(r.module, nullptr);
        EXPECT_EQ(r.Version(L"FileVersion"), TAGFIX_PROJECT_VERSION);
        EXPECT_EQ(r.Version(L"ProductVersion"), TAGFIX_PROJECT_VERSION);
        EXPECT_EQ(r.Version(L"OriginalFilename"), p.originalName);
        EXPECT_EQ(r.Version(L"ProductName"), "Kavio MP3 Player ID3タグ修正ツール");
        EXPECT_FALSE(r.Raw(RT_GROUP_ICON, MAKEINTRESOURCEW(128)).empty());
        const std::string manifest = r.Raw(RT_MANIFEST, MAKEINTRESOURCEW(1));
        EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true<"),
                  std::string::npos);
        // Windows 10 and 11, and no older system.
        EXPECT_NE(manifest.find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"), std::string::npos);
        EXPECT_EQ(manifest.find("supportedOS"), manifest.rfind("supportedOS")) << manifest;
    }
    const std::string version = RunCommand(Cli("--version")).out;
    EXPECT_EQ(version, std::string("tagfix-cli ") + TAGFIX_PROJECT_VERSION + "\n");
}

// Help as a Windows user asks for it; a usage error in one line and a hint.
TEST(TagfixCliExe, SlashQuestionMarkIsHelp) {
    const RunResult help = RunCommand(Cli("/?"));
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("tagfix-cli COMMAND"), std::string::npos) << help.out;
    const RunResult repairHelp = RunCommand(Cli("repair /?"));
    EXPECT_EQ(repairHelp.status, 0);
    EXPECT_NE(repairHelp.out.find("tagfix-cli repair"), std::string::npos) << repairHelp.out;
    const RunResult wrong = RunCommand(Cli("repair --no-such-option C:\\"));
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(std::count(wrong.err.begin(), wrong.err.end(), '\n'), 2) << wrong.err;
    EXPECT_NE(wrong.err.find("tagfix-cli repair --help"), std::string::npos) << wrong.err;
}
