// What the dialog's smoke test cannot see with xdotool: a control's text and
// place in tagfix.exe's window (or in a message box), which control has the
// focus, and a file held open as another program would hold it. Runs under
// Wine beside tagfix.exe; prints UTF-8.
// Usage:
//   dialog_probe text TITLE ID    the text of control ID (0: the window's own)
//   dialog_probe rect TITLE ID    "x y width height" of control ID in the client area
//   dialog_probe focus TITLE      the identifier of the control with the focus
//   dialog_probe hold PATH SECONDS  holds PATH open for reading, sharing reads
//                                   and writes but not the write open's "nothing"
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/win32/Wide.h"

namespace {

void Print(const std::string& utf8) {
    const std::string line = utf8 + "\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

HWND FindTopLevel(const wchar_t* title) {
    // The window may still be on its way.
    for (int i = 0; i < 100; ++i) {
        if (const HWND window = ::FindWindowW(nullptr, title)) return window;
        ::Sleep(100);
    }
    return nullptr;
}

HWND Control(HWND window, int id) { return id == 0 ? window : ::GetDlgItem(window, id); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    const std::wstring command = argv[1];
    if (command == L"hold" && argc == 4) {
        const HANDLE h = ::CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return 1;
        Print("held");
        ::Sleep(static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)) * 1000);
        ::CloseHandle(h);
        return 0;
    }
    const HWND window = FindTopLevel(argv[2]);
    if (!window) return 1;
    if (command == L"text" && argc == 4) {
        const HWND control = Control(window, std::wcstol(argv[3], nullptr, 10));
        if (!control) return 1;
        // WM_GETTEXT crosses processes; GetWindowText would not for a control.
        const LRESULT length = ::SendMessageW(control, WM_GETTEXTLENGTH, 0, 0);
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        text.resize(static_cast<std::size_t>(
            ::SendMessageW(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
        Print(NarrowToUtf8(text));
        return 0;
    }
    if (command == L"rect" && argc == 4) {
        const HWND control = Control(window, std::wcstol(argv[3], nullptr, 10));
        if (!control) return 1;
        RECT r{};
        ::GetWindowRect(control, &r);
        if (control != window) ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
        Print(std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + " " +
              std::to_string(r.bottom - r.top));
        return 0;
    }
    if (command == L"focus") {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &info) || !info.hwndFocus) return 1;
        Print(std::to_string(::GetDlgCtrlID(info.hwndFocus)));
        return 0;
    }
    return 2;
}
