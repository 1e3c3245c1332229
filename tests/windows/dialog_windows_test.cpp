// The Win32 dialog's window, made in the test's own process (modeless, from
// the same template as tagfix.exe's), so that its fonts, its controls'
// places and its start can be measured: no text cut in the font it shows,
// the layout when the window grows, the focus at start, the folder given or
// remembered, and the template whose font was swapped.
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

#include "Afx.h"
#include "Resource.h"
#include "Settings.h"
#include "StartArguments.h"
#include "TagFixDlg.h"
#include "platform/System.h"
#include "platform/win32/Wide.h"
#include "support/TestSupport.h"

namespace {

// The dialog layer's one application object, as tagfix.exe's CTagFixApp is.
struct TestApp : CWinApp {
    TestApp() { m_hInstance = ::GetModuleHandleW(nullptr); }
};
TestApp theTestApp;

void ForgetSettings() { ::RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey); }

// The program's texts in the user's language (Japanese in the tests'
// prefix), as its start gives them.
void UseProgramsMessages() {
    static const bool once = (InitMessages(), true);
    (void)once;
}

// A dialog window for one test, gone at its end.
struct OpenDialog {
    explicit OpenDialog(const CString& startFolder = CString()) {
        UseProgramsMessages();
        dlg.m_strStartFolder = startFolder;
        created = dlg.Create();
        // Let the window be shown and laid out as a user would first see it.
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    ~OpenDialog() {
        if (dlg.m_hWnd) ::DestroyWindow(dlg.m_hWnd);
    }
    HWND Item(int id) const { return ::GetDlgItem(dlg.m_hWnd, id); }
    CTagFixDlg dlg;
    bool created = false;
};

RECT ClientPlace(HWND dialog, HWND control) {
    RECT r{};
    ::GetWindowRect(control, &r);
    ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

std::string ClassOf(HWND window) {
    wchar_t name[64] = L"";
    ::GetClassNameW(window, name, 64);
    return NarrowToUtf8(name);
}

std::string Backslashed(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// A folder as the field shows a given one: absolute, as the system makes it.
std::string Absolute(const std::string& path) { return AbsolutePath(CString(path)).str(); }

}  // namespace

TEST(Win32Dialog, NoLabelIsWiderThanItsControlInTheFontShown) {
    ForgetSettings();
    OpenDialog open;
    ASSERT_TRUE(open.created);
    wchar_t face[LF_FACESIZE] = L"";
    LOGFONTW shown{};
    ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(open.dlg.m_hWnd, WM_GETFONT, 0, 0)), sizeof shown, &shown);
    std::wcsncpy(face, shown.lfFaceName, LF_FACESIZE - 1);
    std::printf("dialog font: %s\n", NarrowToUtf8(face).c_str());
    // Every control that shows a text of its own: the label, the box, the buttons.
    struct Case {
        const char* text;
        bool checkBox;  // the check mark and its gap take the left of the control
    } cases[] = {
        {"対象フォルダ", false}, {"サブフォルダも対象にする", true}, {"OK", false}, {"終了", false}, {"参照", false},
    };
    const std::vector<HWND> children = GetChildWindows(open.dlg.m_hWnd);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        HWND control = nullptr;
        for (HWND child : children)
            if (GetWindowTextUtf8(child).str() == c.text) control = child;
        ASSERT_NE(control, nullptr);
        TEXTMETRICW metrics{};
        const SIZE extent = TextExtentInControl(control, &metrics);
        RECT client{};
        ::GetClientRect(control, &client);
        const int room = client.right - (c.checkBox ? CheckMarkWidth(metrics) : 0);
        // What common controls 6 say a check box needs, where they say it.
        SIZE ideal{};
        if (c.checkBox && ::SendMessageW(control, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal))) {
            EXPECT_LE(ideal.cx, client.right) << "the box needs " << ideal.cx << " px";
        }
        EXPECT_LE(extent.cx, room) << "the text is " << extent.cx << " px wide, its control has " << room;
        EXPECT_LE(extent.cy, client.bottom);
    }
}

TEST(Win32Dialog, OpensAtTheTemplateSizeAndTheLogTakesTheRoomWhenItGrows) {
    ForgetSettings();
    OpenDialog open;
    ASSERT_TRUE(open.created);
    const HWND dialog = open.dlg.m_hWnd;
    EXPECT_TRUE(::GetWindowLongW(dialog, GWL_STYLE) & WS_THICKFRAME);
    EXPECT_TRUE(::GetWindowLongW(dialog, GWL_STYLE) & WS_MAXIMIZEBOX);
    EXPECT_TRUE(::GetWindowLongW(open.Item(IDC_LOG), GWL_STYLE) & WS_HSCROLL);
    RECT client{}, templ{0, 0, 263, 137};
    ::GetClientRect(dialog, &client);
    ::MapDialogRect(dialog, &templ);
    EXPECT_EQ(client.right, templ.right);
    EXPECT_EQ(client.bottom, templ.bottom);

    // Never smaller than at the start.
    RECT window{};
    ::GetWindowRect(dialog, &window);
    MINMAXINFO limits{};
    ::SendMessageW(dialog, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x, window.right - window.left);
    EXPECT_EQ(limits.ptMinTrackSize.y, window.bottom - window.top);

    // How each control follows 300 more pixels of width and 200 of height:
    // moved right (x), moved down (y), wider (w), taller (h).
    struct Case {
        int id;
        const char* name;
        int x, y, w, h;
    } cases[] = {
        {IDC_LOG, "log", 0, 0, 1, 1},      {IDC_FOLDER, "field", 0, 0, 1, 0}, {IDC_BROWSE, "参照", 1, 0, 0, 0},
        {IDOK, "OK", 1, 0, 0, 0},          {IDCANCEL, "終了", 1, 0, 0, 0},    {IDC_SUBFOLDERS, "box", 0, 0, 0, 0},
        {IDC_STATUS, "status", 0, 1, 1, 0},
    };
    std::vector<RECT> before;
    for (const Case& c : cases) before.push_back(ClientPlace(dialog, open.Item(c.id)));
    constexpr int kWider = 300, kTaller = 200;
    ::SetWindowPos(dialog, nullptr, 0, 0, window.right - window.left + kWider, window.bottom - window.top + kTaller,
                   SWP_NOMOVE | SWP_NOZORDER);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const RECT& b = before[i];
        const RECT a = ClientPlace(dialog, open.Item(c.id));
        EXPECT_EQ(a.left - b.left, c.x * kWider);
        EXPECT_EQ(a.top - b.top, c.y * kTaller);
        EXPECT_EQ((a.right - a.left) - (b.right - b.left), c.w * kWider);
        EXPECT_EQ((a.bottom - a.top) - (b.bottom - b.top), c.h * kTaller);
    }
}

TEST(Win32Dialog, StartsWithTheFocusInTheFieldAndTheFolderGivenOrRemembered) {
    TempDir given, remembered;
    struct Case {
        const char* what;
        bool saved;               // a folder and a ticked box remembered
        const std::string* start;  // the program's argument, if any
        std::string field;
        int check;
    } cases[] = {
        {"a first start", false, nullptr, "", BST_UNCHECKED},
        {"the last folder and the box remembered", true, nullptr, remembered.path(), BST_CHECKED},
        {"the argument before the remembered folder", true, &given.path(), Absolute(given.path()), BST_CHECKED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ForgetSettings();
        if (c.saved) SaveDialogSettings({CString(remembered.path()), true});
        CString error;
        OpenDialog open(c.start ? CheckGivenFolder(CString(*c.start), error) : CString());
        ASSERT_TRUE(open.created);
        EXPECT_EQ(GetWindowTextUtf8(open.Item(IDC_FOLDER)).str(), c.field);
        EXPECT_EQ(open.dlg.m_chkSubfolders.GetCheck(), c.check);
        EXPECT_EQ(::GetFocus(), open.Item(IDC_FOLDER));
        // The tab order is the template's: OK, 終了, the field, 参照, the box, the log.
        const int order[] = {IDOK, IDCANCEL, IDC_FOLDER, IDC_BROWSE, IDC_SUBFOLDERS, IDC_LOG};
        for (std::size_t i = 0; i + 1 < std::size(order); ++i)
            EXPECT_EQ(::GetNextDlgTabItem(open.dlg.m_hWnd, open.Item(order[i]), FALSE), open.Item(order[i + 1]));
    }
    ForgetSettings();
}

TEST(Win32Dialog, AFolderDroppedOnTheWindowFillsTheField) {
    ForgetSettings();
    TempDir dir;
    OpenDialog open;
    ASSERT_TRUE(open.created);
    // What Explorer hands over: DROPFILES, then the names, each ended by a
    // zero, and one more zero.
    const std::wstring name = WidenUtf8(Backslashed(dir.path()));
    const std::size_t bytes = sizeof(DROPFILES) + (name.size() + 2) * sizeof(wchar_t);
    const HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    ASSERT_NE(memory, nullptr);
    auto* drop = static_cast<DROPFILES*>(::GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), name.c_str(), name.size() * sizeof(wchar_t));
    ::GlobalUnlock(memory);
    ::SendMessageW(open.dlg.m_hWnd, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
    EXPECT_EQ(GetWindowTextUtf8(open.Item(IDC_FOLDER)).str(), NarrowToUtf8(name));
}

TEST(Win32Dialog, TheArgumentsAsked) {
    UseProgramsMessages();
    TempDir dir;
    const std::string file = dir / "song.mp3";
    WriteFile(file, Bytes{'I', 'D', '3'});
    struct Case {
        std::vector<std::string> args;
        StartRequest::Kind kind;
        std::string folder;  // Window: the field's text
        std::string says;    // Usage, Version, Error: part of the box's text
    } cases[] = {
        {{}, StartRequest::Kind::Window, "", ""},
        {{dir.path()}, StartRequest::Kind::Window, Absolute(dir.path()), ""},
        // "D:\" quoted on the command line arrives as D:" (the backslash
        // escapes the quote).
        {{dir.path() + "\""}, StartRequest::Kind::Window, Absolute(dir.path() + "\\"), ""},
        {{"/?"}, StartRequest::Kind::Usage, "", "使い方: tagfix.exe [フォルダ]"},
        {{"--help"}, StartRequest::Kind::Usage, "", "使い方: tagfix.exe [フォルダ]"},
        {{dir.path(), "--version"}, StartRequest::Kind::Version, "", kTagFixVersion},
        {{file}, StartRequest::Kind::Error, "", "フォルダではなくファイルが指定されました"},
        {{dir / "missing"}, StartRequest::Kind::Error, "", "フォルダが存在しません:\n" + Absolute(dir / "missing")},
        {{dir.path(), dir.path()}, StartRequest::Kind::Error, "", "フォルダは一つだけ指定できます。"},
        {{"--recursive"}, StartRequest::Kind::Error, "", "不明なオプションです: '--recursive'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("no argument") : c.args.front());
        const StartRequest request = ReadStartArguments(c.args);
        EXPECT_EQ(request.kind, c.kind);
        EXPECT_EQ(request.folder.str(), c.folder);
        EXPECT_NE(request.message.str().find(c.says), std::string::npos) << request.message.str();
    }
}

TEST(Win32Dialog, ATemplateTakesAnotherFontAndKeepsItsControls) {
    // Faces shorter and longer than the template's, so that the items behind
    // the face move both ways and must stay aligned.
    for (const wchar_t* face : {L"A", L"MS UI Gothic", L"A face name of thirty-one chars"}) {
        SCOPED_TRACE(NarrowToUtf8(face));
        CDialogTemplate dialogTemplate;
        ASSERT_TRUE(dialogTemplate.Load(IDD_TAGFIX_DIALOG));
        ASSERT_TRUE(dialogTemplate.SetFont(face, 11));
        std::wstring got;
        WORD size = 0;
        ASSERT_TRUE(dialogTemplate.GetFont(got, size));
        EXPECT_EQ(got, face);
        EXPECT_EQ(size, 11);
        const HWND dialog = ::CreateDialogIndirectParamW(
            ::GetModuleHandleW(nullptr), dialogTemplate.Get(), nullptr,
            [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
        ASSERT_NE(dialog, nullptr);
        std::vector<std::string> seen;
        for (HWND child : GetChildWindows(dialog)) seen.push_back(ClassOf(child) + " " + GetWindowTextUtf8(child).str());
        ::DestroyWindow(dialog);
        const std::vector<std::string> want = {"Button OK",     "Button 終了", "Static 対象フォルダ", "Edit ",
                                               "Button 参照",   "Button サブフォルダも対象にする", "Edit "};
        EXPECT_EQ(seen, want);
    }
}
