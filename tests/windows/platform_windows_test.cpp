// What only the Win32 backend does: sharing modes, the read-only attribute,
// names outside the ANSI code page, reparse points.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/FileFind.h"
#include "platform/win32/Wide.h"
#include "repair/Repair.h"
#include "support/RecordingOwner.h"
#include "support/TestSupport.h"

namespace {
// A version 3 tag holding a TDRC frame, which the repair renames, so a file that still equals
// these bytes has not been written to. Each test compares against it or rewrites it for that
// reason.
const Bytes kFixable = Tag(3, Frame("TDRC", B({0}) + Text("2004")), 10);

// A handle another program would hold on the file.
struct Held {
    // A failed open is not reported here: h stays INVALID_HANDLE_VALUE and the caller checks it,
    // since one test expects the failure.
    Held(const std::string& path, DWORD access, DWORD share)
        : h(::CreateFileW(WidenUtf8(path).c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr)) {}
    ~Held() {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
    HANDLE h;
};
}  // namespace

// The two locked rows fail for different reasons. In the second row the other handle shares
// everything, but the write open shares nothing, so it cannot coexist with a reader already there.
// In the third the other handle itself refuses everybody, so the read open fails too.
TEST(Win32File, TheWriteOpenSharesNothingAndHonoursTheReadOnlyAttribute) {
    struct Case {
        const char* what;
        DWORD access, share;  // of a handle held elsewhere; access 0: none held
        bool readOnly;
        bool writeOpens;
        CFile::OpenError error;
        bool readOpens;
    } cases[] = {
        {"nothing else holds it", 0, 0, false, true, CFile::OpenError::None, true},
        {"held for reading, sharing all", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false,
         false, CFile::OpenError::Locked, true},
        {"held for writing, sharing nothing", GENERIC_WRITE, 0, false, false, CFile::OpenError::Locked, false},
        {"the read-only attribute", 0, 0, true, false, CFile::OpenError::ReadOnly, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir / "t.mp3";
        WriteFile(path, kFixable);
        if (c.readOnly) MakeReadOnly(path);
        // With access 0 CreateFileW still opens a handle, but one for attributes only, which takes
        // no part in the sharing checks, so the opens below behave as if nobody held the file.
        // Declared after the TempDir, the handle is closed before the folder object is destroyed.
        const Held other(path, c.access, c.share);
        if (c.access != 0) {
            ASSERT_NE(other.h, INVALID_HANDLE_VALUE);
        }
        CFile write;
        EXPECT_EQ(write.Open(path.c_str(), CFile::modeReadWrite), c.writeOpens);
        EXPECT_EQ(write.GetOpenError(), c.error);
        // Closed before the read open: in the first row this handle is open and shares nothing, so
        // it would make our own read fail.
        write.Close();
        CFile read;
        EXPECT_EQ(read.Open(path.c_str(), CFile::modeRead), c.readOpens);
        read.Close();
        // A file open for the repair's write lets no other program in.
        if (c.writeOpens) {
            CFile writing;
            ASSERT_TRUE(writing.Open(path.c_str(), CFile::modeReadWrite));
            // The request shares both reads and writes, so the refusal can only come from the
            // handle in writing. The temporary's destructor skips an invalid handle, so no
            // CloseHandle call comes between the failed open and the GetLastError below.
            EXPECT_EQ(Held(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE).h, INVALID_HANDLE_VALUE);
            EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        }
    }
}

TEST(Win32File, ARepairPassesOverLockedAndReadOnlyFiles) {
    TempDir dir;
    WriteFile(dir / "locked.mp3", kFixable);
    WriteFile(dir / "read-only.mp3", kFixable);
    WriteFile(dir / "free.mp3", kFixable);
    MakeReadOnly(dir / "read-only.mp3");
    // Sharing reads lets the repair look at the file and find it fixable; only its write open is
    // refused.
    const Held other(dir / "locked.mp3", GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(other.h, INVALID_HANDLE_VALUE);
    RecordingOwner owner;
    EXPECT_EQ(RunRepair(owner, dir.path().c_str(), 0), RunOutcome::Done);
    EXPECT_EQ(owner.lines, std::vector<std::string>{dir / "free.mp3"});
    // The decisions come in name order (free, locked, read-only), not in the order the files were
    // written. A file passed over does not stop the run, which still ends as Done.
    EXPECT_EQ(owner.decisions, (std::vector<FileDecision>{FileDecision::Changed, FileDecision::Locked,
                                                          FileDecision::ReadOnly}));
    EXPECT_EQ(ReadFile(dir / "read-only.mp3"), kFixable);
}

TEST(Win32FileFind, NamesOutsideTheAnsiCodePageAreFoundAndRepaired) {
    // On a Japanese system (code page 932) neither Korean nor an emoji has a
    // narrow form; the walk reaches them in UTF-8 through UTF-16 calls.
    const char* names[] = {"한국어 노래.mp3", "emoji \xF0\x9F\x8E\xB5.mp3", "日本語.mp3", "sub/폴더/깊이.mp3"};
    TempDir dir;
    for (const char* name : names) {
        const std::string path = dir / name;
        // Everything up to the last slash is the parent folder: the test folder itself for three
        // of the names, and sub/폴더 below it for the last.
        MakeDirs(path.substr(0, path.rfind('/')));
        WriteFile(path, kFixable);
    }
    RecordingOwner owner;
    EXPECT_EQ(RunRepair(owner, dir.path().c_str(), 1), RunOutcome::Done);
    std::vector<std::string> expected;
    // The order expected is that of the UTF-8 bytes: 'e' is 65, 's' is 73, 日 starts with E6 and 한
    // with ED. The names above are deliberately listed in another order.
    for (const char* name : {"emoji \xF0\x9F\x8E\xB5.mp3", "sub/폴더/깊이.mp3", "日本語.mp3", "한국어 노래.mp3"})
        expected.push_back(dir / name);
    EXPECT_EQ(owner.lines, expected);
    for (const char* name : names) EXPECT_NE(ReadFile(dir / name), kFixable) << name;
}

TEST(Win32FileFind, SeparatorsAndRootsAsTyped) {
    TempDir dir;
    WriteFile(dir / "a.mp3", kFixable);
    std::string backslashed = dir.path();
    for (char& c : backslashed)
        if (c == '/') c = '\\';
    struct Case {
        std::string folder;
        // The logged path keeps the separators as typed, and a separator already at the folder's
        // end is not doubled.
        std::string logged;
    } cases[] = {
        {backslashed, backslashed + "\\a.mp3"},
        {backslashed + "\\", backslashed + "\\a.mp3"},
        {dir.path(), dir / "a.mp3"},
        {dir.path() + "/", dir / "a.mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        // Written again for each case, because the run before has repaired it and a repaired file
        // would give no line.
        WriteFile(dir / "a.mp3", kFixable);
        RecordingOwner owner;
        EXPECT_EQ(RunRepair(owner, c.folder.c_str(), 0), RunOutcome::Done);
        EXPECT_EQ(owner.lines, std::vector<std::string>{c.logged});
    }
    // A drive's root is a folder that exists.
    CFileFind root;
    EXPECT_TRUE(root.FindFile("C:\\"));
    // FindNext moves to the entry that FindFile found; the attributes are asked for only after it.
    root.FindNext();
    EXPECT_TRUE(root.IsDirectory());
}

TEST(Win32FileFind, AJunctionIsAnEntryNotAFolderToEnter) {
    TempDir dir;
    MakeDirs(dir / "music");
    MakeDirs(dir / "elsewhere");
    WriteFile(dir / "elsewhere/outside.mp3", kFixable);
    if (!MakeFolderLink(dir / "elsewhere", dir / "music/link"))
        GTEST_SKIP() << "no junction can be made here (Wine makes none); on Windows this runs";
    RecordingOwner owner;
    // Subfolders are included (the 1), so a link taken for an ordinary folder would lead the walk
    // to outside.mp3. The file would then be logged and its bytes changed.
    EXPECT_EQ(RunRepair(owner, (dir / "music").c_str(), 1), RunOutcome::Done);
    EXPECT_TRUE(owner.lines.empty());
    EXPECT_EQ(ReadFile(dir / "elsewhere/outside.mp3"), kFixable);
}

// Text reaches a console a printf at a time; a character may be cut between
// two of them and must come out whole, while broken bytes still show.
TEST(Win32Console, Utf8PiecesBecomeWholeCharacters) {
    // Some literals are split on purpose: in "\x8C" "b" the b would otherwise be read as a further
    // hex digit. The NUL piece is built with a length, since "\0" as a C string would be empty.
    const struct {
        const char* what;
        std::vector<std::string> pieces;
        std::wstring shown;
        std::string left;  // what still waits for the rest of its sequence
    } cases[] = {
        {"ASCII and the progress line's return", {"12 files seen", "\r\x1b[K", "13\n"}, L"12 files seen\r\x1b[K13\n", ""},
        {"whole characters", {"\xE5\xAE\x8C\xE4\xBA\x86", "\n"}, L"\u5B8C\u4E86\n", ""},
        {"three bytes cut after one", {"a\xE5", "\xAE\x8C" "b"}, L"a\u5B8Cb", ""},
        {"three bytes cut after two", {"\xE5\xAE", "\x8C"}, L"\u5B8C", ""},
        {"four bytes cut into each", {"\xF0", "\x9F", "\x98", "\x80!"}, L"\U0001F600!", ""},
        {"two bytes cut", {"\xC3", "\xA9"}, L"\u00E9", ""},
        {"a cut sequence waits", {"x\xF0\x9F\x98"}, L"x", "\xF0\x9F\x98"},
        {"a lead byte followed by no continuation", {"\xE5", "a"}, L"\uFFFDa", ""},
        {"two bytes of three, then none", {"\xE5\xAE", "\n"}, L"\uFFFD\n", ""},
        {"a stray continuation byte", {"a\x80", "b"}, L"a\uFFFDb", ""},
        {"a byte that starts nothing", {"a\xFF"}, L"a\uFFFD", ""},
        {"a NUL line end", {"C:\\m\\a.mp3", std::string(1, '\0')}, std::wstring(L"C:\\m\\a.mp3") + L'\0', ""},
        {"empty pieces", {"", "\xE5", "", "\xAE\x8C"}, L"\u5B8C", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string pending;
        std::wstring shown;
        // The same pending string goes into every call and carries the unfinished bytes over. For
        // "a\xE5" then "\xAE\x8Cb", the first call returns "a" and leaves E5 waiting; the second
        // completes U+5B8C and returns it with the "b".
        for (const std::string& piece : c.pieces) shown += WidenUtf8Piece(pending, piece);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(pending, c.left);
    }
}

TEST(Win32Paths, MadeAbsoluteAsTextAndHandedOverInTheLongForm) {
    wchar_t cwd[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, cwd);
    const std::string here = NarrowToUtf8(cwd);  // "C:\...", no separator at its end
    const std::string drive = here.substr(0, 2);
    struct Case {
        std::string path, full, wide;
    } cases[] = {
        {"C:\\Music\\album.\\CON.mp3", "C:\\Music\\album.\\CON.mp3", "\\\\?\\C:\\Music\\album.\\CON.mp3"},
        {"C:/Music//trail /./a.mp3", "C:\\Music\\trail \\a.mp3", "\\\\?\\C:\\Music\\trail \\a.mp3"},
        {"C:\\Music\\sub\\..\\..\\..\\x", "C:\\x", "\\\\?\\C:\\x"},
        {"C:\\", "C:\\", "\\\\?\\C:\\"},
        {"\\\\server\\share\\aux.mp3", "\\\\server\\share\\aux.mp3", "\\\\?\\UNC\\server\\share\\aux.mp3"},
        {"\\\\?\\C:\\a.\\nul.MP3", "C:\\a.\\nul.MP3", "\\\\?\\C:\\a.\\nul.MP3"},
        {"\\\\?\\UNC\\server\\share\\x ", "\\\\server\\share\\x ", "\\\\?\\UNC\\server\\share\\x "},
        {"\\\\?\\Volume{1234}\\x", "\\\\?\\Volume{1234}\\x", "\\\\?\\Volume{1234}\\x"},
        {"album.", here + "\\album.", "\\\\?\\" + here + "\\album."},
        {"..\\..\\", "", ""},  // filled below: two folders up
        {"\\top\\COM1.mp3", drive + "\\top\\COM1.mp3", "\\\\?\\" + drive + "\\top\\COM1.mp3"},
        {drive + "x.mp3", here + "\\x.mp3", "\\\\?\\" + here + "\\x.mp3"},
    };
    std::string up = here;
    // Cuts one folder per round but keeps the root's separator. C:\a\b\c becomes C:\a\b, then
    // C:\a; from C:\a the last separator is at index 2, so three characters stay, C:\, and the
    // loop ends.
    for (int i = 0; i < 2 && up.size() > 3; ++i) up.resize(up.find_last_of('\\') > 2 ? up.find_last_of('\\') : 3);
    // The index is the place of the "..\\..\\" row in the table, so a row added or removed before
    // it must change the 9.
    cases[9].full = up;
    cases[9].wide = "\\\\?\\" + up;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(NarrowToUtf8(FullPathText(WidenUtf8(c.path))), c.full);
        EXPECT_EQ(NarrowToUtf8(WidePath(CString(c.path))), c.wide);
    }
}

// With jobs, the pool reads a file by each of its names while the walk opens
// it for writing by the first; that open shares nothing, so no read of ours
// may hold the file then. Dry run or not, the first name is repaired (or
// would be) and the others are passed over as the same file.
TEST(Win32File, AFileWithSeveralNamesIsRepairedOnceWithJobs) {
    for (bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "dry run" : "real run");
        TempDir dir;
        WriteFile(dir / "a00.mp3", kFixable);
        std::vector<FileDecision> expected{FileDecision::Changed};
        for (int i = 1; i < 12; ++i) {
            // 100 + i without its first digit gives two digits, so i = 1 makes a01.mp3 and i = 11
            // makes a11.mp3. The padding keeps a00.mp3 first in name order, which is why it alone
            // is expected as Changed.
            const std::string name = dir / ("a" + std::to_string(100 + i).substr(1) + ".mp3");
            ASSERT_TRUE(::CreateHardLinkW(WidenUtf8(name).c_str(), WidenUtf8(dir / "a00.mp3").c_str(), nullptr));
            expected.push_back(FileDecision::AlreadyVisited);
        }
        RecordingOwner owner;
        RepairOptions options;
        options.jobs = 8;
        options.dryRun = dryRun;
        EXPECT_EQ(RunRepair(owner, dir.path().c_str(), 0, options), RunOutcome::Done);
        EXPECT_EQ(owner.decisions, expected);
        Bytes after = kFixable;
        // The frame's identifier follows the tag's ten-byte header. Both identifiers have four
        // letters, so the repair changes these bytes and no length.
        if (!dryRun) std::memcpy(after.data() + 10, "TYER", 4);
        // Read through another name than the one repaired: in the real run a05.mp3 shows the
        // change only if the shared file was written in place, not replaced by a new file under
        // a00.mp3.
        EXPECT_EQ(ReadFile(dir / "a05.mp3"), after);
    }
}
