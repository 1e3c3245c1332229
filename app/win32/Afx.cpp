/*
 * Runs dialogs on plain Win32 calls. The application object registers itself during static
 * initialisation, and wWinMain then hands it the module handle and calls InitInstance. A dialog
 * copies its template from the resources, swaps the font if needed and creates the window from
 * that copy. DialogProc ties the window to its C++ object at WM_INITDIALOG and from then on routes
 * messages to OnMessage. UpdateData moves values between controls and members through
 * DoDataExchange, which needs m_hWnd to be set first.
 */
#include "Afx.h"

#include <objbase.h>

#include <algorithm>
#include <cstring>

namespace {
// Constant-initialised to null, so it is ready before a constructor in another source file stores
// into it.
CWinApp* g_app = nullptr;
}  // namespace

CWinApp::CWinApp() { g_app = this; }

CWinApp::~CWinApp() {
    // Clears the pointer only if it still names this object; a later-constructed one stays
    // registered.
    if (g_app == this) g_app = nullptr;
}

HICON CWinApp::LoadIcon(UINT id) const { return ::LoadIconW(m_hInstance, MAKEINTRESOURCEW(id)); }

CWinApp* AfxGetApp() { return g_app; }

// Without an application object, the handle of the running executable stands in.
HINSTANCE AfxGetInstanceHandle() { return g_app ? g_app->m_hInstance : ::GetModuleHandleW(nullptr); }

int CButton::GetCheck() const { return static_cast<int>(::SendMessageW(m_hWnd, BM_GETCHECK, 0, 0)); }

void CButton::SetCheck(int check) { ::SendMessageW(m_hWnd, BM_SETCHECK, static_cast<WPARAM>(check), 0); }

std::vector<HWND> GetChildWindows(HWND parent) {
    std::vector<HWND> children;
    ::EnumChildWindows(
        parent,
        [](HWND child, LPARAM list) {
            // The LPARAM carries the address of the local vector; this works because
            // EnumChildWindows finishes before it returns.
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&children));
    return children;
}

CString GetWindowTextUtf8(HWND window) {
    const int length = ::GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    // The buffer has one extra place for the terminator. GetWindowTextW returns the characters
    // copied without it, so the resize drops the terminator and any unused tail; a return of 0
    // gives an empty string.
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), length + 1)));
    return CString(NarrowToUtf8(text));
}

void DDX_Text(CDataExchange* pDX, int id, CString& value) {
    const HWND control = ::GetDlgItem(pDX->m_hDlg, id);
    if (pDX->m_bSaveAndValidate) {
        value = GetWindowTextUtf8(control);
    } else {
        ::SetWindowTextW(control, WidenUtf8(value.str()).c_str());
    }
}

void DDX_Control(CDataExchange* pDX, int id, CButton& control) {
    if (!control.IsAttached()) control.Attach(::GetDlgItem(pDX->m_hDlg, id));
}

CDialog::CDialog(UINT templateId, HWND parent) : m_templateId(templateId), m_parent(parent) {}

bool CDialogTemplate::Load(UINT templateId) {
    const HINSTANCE module = AfxGetInstanceHandle();
    const HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(templateId), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
    if (!found) return false;
    const DWORD size = ::SizeofResource(module, found);
    const HGLOBAL loaded = ::LoadResource(module, found);
    const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
    if (!bytes || size < sizeof(DLGTEMPLATE)) return false;
    // Rounds up to whole words, so 101 bytes take 51 words with the last byte zero; m_bytes keeps
    // the exact size. A failed Load returns before this point and leaves the earlier contents
    // alone.
    m_words.assign((size + 1) / 2, 0);
    std::memcpy(m_words.data(), bytes, size);
    m_bytes = size;
    return true;
}

const DLGTEMPLATE* CDialogTemplate::Get() const {
    return m_words.empty() ? nullptr : reinterpret_cast<const DLGTEMPLATE*>(m_words.data());
}

// Outputs are word indexes, not byte offsets. With no menu or class and the caption "Hi", i goes
// from 13 to 15 to 18: fontAt is 18 and faceAt 21. The face "Tahoma" with its terminator ends at
// 28, which is also itemsAt.
bool CDialogTemplate::FindFont(std::size_t& fontAt, std::size_t& faceAt, std::size_t& itemsAt) const {
    // DLGTEMPLATEEX: version 1 and the signature 0xFFFF, help id, extended
    // style, style, item count and the four coordinates (13 words), then the
    // menu, the class (each none, an ordinal or a string) and the caption;
    // with DS_SETFONT the point size, weight, italic and charset, the face;
    // the items begin at the next DWORD.
    const std::size_t count = m_bytes / 2;
    const std::vector<WORD>& w = m_words;
    if (count < 13 || w[0] != 1 || w[1] != 0xFFFF) return false;
    const DWORD style = w[6] | (static_cast<DWORD>(w[7]) << 16);
    if (!(style & DS_SETFONT)) return false;
    std::size_t i = 13;
    const auto skipString = [&] {
        while (i < count && w[i] != 0) ++i;
        ++i;
    };
    // An absent field is one zero word, an ordinal is 0xFFFF plus its value, and anything else is
    // a terminated string.
    for (int field = 0; field < 2 && i < count; ++field) {  // menu, class
        if (w[i] == 0) ++i;
        else if (w[i] == 0xFFFF) i += 2;
        else skipString();
    }
    skipString();  // caption
    fontAt = i;
    faceAt = i + 3;
    i = faceAt;
    skipString();
    // Rounds up to an even word index, which is a DWORD boundary: 29 becomes 30, 28 stays.
    itemsAt = (i + 1) & ~std::size_t{1};
    // A truncated template pushes i past count, and is refused here before a caller indexes with
    // these positions.
    return faceAt < count && i <= count;
}

bool CDialogTemplate::GetFont(std::wstring& face, WORD& pointSize) const {
    std::size_t fontAt = 0, faceAt = 0, itemsAt = 0;
    if (!FindFont(fontAt, faceAt, itemsAt)) return false;
    pointSize = m_words[fontAt];
    face.clear();
    for (std::size_t i = faceAt; i < m_bytes / 2 && m_words[i] != 0; ++i) face += static_cast<wchar_t>(m_words[i]);
    return true;
}

// Rebuilds the template as the old head, the new face and the old items, since a face of another
// length shifts all that follows.
bool CDialogTemplate::SetFont(const std::wstring& face, WORD pointSize) {
    std::size_t fontAt = 0, faceAt = 0, itemsAt = 0;
    if (!FindFont(fontAt, faceAt, itemsAt)) return false;
    std::vector<WORD> words(m_words.begin(), m_words.begin() + static_cast<std::ptrdiff_t>(faceAt));
    words[fontAt] = pointSize;
    words.insert(words.end(), face.begin(), face.end());
    words.push_back(0);
    // The items must start on a DWORD boundary, so an odd word count gets a padding word.
    if (words.size() % 2) words.push_back(0);
    // With no items, the rounded itemsAt can lie one word past the end; the clamp keeps the
    // iterator valid.
    const std::size_t tail = std::min(itemsAt, m_words.size());
    words.insert(words.end(), m_words.begin() + static_cast<std::ptrdiff_t>(tail), m_words.end());
    // Bytes after the old head plus the bytes of the new one. With 200 bytes, tail 28 and a new
    // head of 32 words: 200 - 56 + 64 = 208. It must run before m_words is replaced, as it uses
    // the old size.
    m_bytes = m_bytes - tail * 2 + (words.size() - (m_words.size() - tail)) * 2;
    m_words = std::move(words);
    return true;
}

bool CDialog::PrepareTemplate(CDialogTemplate& dialogTemplate) const {
    if (!dialogTemplate.Load(m_templateId)) return false;
    std::wstring face;
    WORD pointSize = 0;
    // A template without a readable font is still used, unchanged.
    if (dialogTemplate.GetFont(face, pointSize)) {
        const std::wstring shown = ChooseDialogFace(face);
        if (shown != face) dialogTemplate.SetFont(shown, pointSize);
    }
    return true;
}

INT_PTR CDialog::DoModal() {
    CDialogTemplate dialogTemplate;
    // DialogBoxIndirectParamW also reports failure as -1, so callers test one value.
    if (!PrepareTemplate(dialogTemplate)) return -1;
    return ::DialogBoxIndirectParamW(AfxGetInstanceHandle(), dialogTemplate.Get(), m_parent, DialogProc,
                                     reinterpret_cast<LPARAM>(this));
}

bool CDialog::Create(HWND parent) {
    CDialogTemplate dialogTemplate;
    if (!PrepareTemplate(dialogTemplate)) return false;
    m_parent = parent;
    // The window keeps this object's address, so the object must outlive the window.
    return ::CreateDialogIndirectParamW(AfxGetInstanceHandle(), dialogTemplate.Get(), parent, DialogProc,
                                        reinterpret_cast<LPARAM>(this)) != nullptr;
}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx{bSaveAndValidate, m_hWnd};
    DoDataExchange(&dx);
    return TRUE;
}

int CDialog::MessageBox(const CString& text, const CString& caption, UINT type) {
    return ::MessageBoxW(m_hWnd, WidenUtf8(text.str()).c_str(), WidenUtf8(caption.str()).c_str(), type);
}

BOOL CDialog::OnInitDialog() {
    // Fills the controls from the members; an override that calls this base version should have
    // its members set beforehand.
    UpdateData(FALSE);
    // A template at position 0, 0 with no positioning style opens centred,
    // as MFC's dialogs do.
    CenterWindow();
    return TRUE;
}

void CDialog::CenterWindow() {
    RECT window{};
    ::GetWindowRect(m_hWnd, &window);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& area = monitor.rcWork;
    const int width = window.right - window.left, height = window.bottom - window.top;
    // Half the spare width on each side: a 400-pixel window in a work area from 0 to 1920 gets x =
    // 760. Starting from area.left keeps this right on monitors whose origin is not 0.
    const int x = area.left + (area.right - area.left - width) / 2;
    const int y = area.top + (area.bottom - area.top - height) / 2;
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool CDialog::OnMessage(UINT message, WPARAM wParam, LPARAM /*lParam*/, LRESULT& result) {
    // Escape arrives as IDCANCEL with a zero high word, which equals BN_CLICKED, so it takes the
    // same path as a click.
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        if (LOWORD(wParam) == IDOK) {
            OnOK();
            result = 0;
            return true;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            OnCancel();
            result = 0;
            return true;
        }
    }
    return false;
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CDialog* dialog = reinterpret_cast<CDialog*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
    if (message == WM_INITDIALOG) {
        dialog = reinterpret_cast<CDialog*>(lParam);
        ::SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        // Must precede OnInitDialog, whose data exchange and centring use m_hWnd.
        dialog->m_hWnd = hwnd;
        return dialog->OnInitDialog();
    }
    // Messages such as WM_SETFONT can arrive before WM_INITDIALOG, while DWLP_USER is still zero;
    // FALSE leaves them to the default handling.
    if (!dialog) return FALSE;
    LRESULT result = 0;
    if (!dialog->OnMessage(message, wParam, lParam, result)) return FALSE;
    // Messages whose answer is the procedure's return value itself.
    switch (message) {
        case WM_QUERYDRAGICON:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
            return static_cast<INT_PTR>(result);
        // For other messages the return value only says "handled"; the real result travels through
        // DWLP_MSGRESULT.
        default:
            ::SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
            return TRUE;
    }
}

// The program's entry: the platform's part of AfxWinMain. The application
// object was made by static initialisation; its InitInstance runs the whole
// program.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*commandLine*/, int /*show*/) {
    CWinApp* app = AfxGetApp();
    if (!app) return 1;
    app->m_hInstance = instance;
    // The shell's folder picker needs COM on this thread.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    app->InitInstance();
    // Only a successful CoInitializeEx, S_FALSE included, needs a matching CoUninitialize.
    if (SUCCEEDED(com)) ::CoUninitialize();
    return 0;
}
