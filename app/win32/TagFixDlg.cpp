#include "TagFixDlg.h"

#include <string>

#include "FolderText.h"
#include "Settings.h"
#include "StartArguments.h"
#include "TagFixApp.h"
#include "platform/Messages.h"

namespace {
constexpr UINT kRunFinished = WM_APP + 1;  // posted by the worker as its last act
constexpr UINT_PTR kProgressTimer = 1;

std::wstring Wide(const std::string& utf8) { return WidenUtf8(utf8); }

// How a control follows the window's edges when the window grows.
enum Anchor : int {
    kFixed = 0,
    kRight = 1,       // moves with the right edge
    kWidth = 2,       // grows with the width
    kBottom = 4,      // moves with the bottom edge
    kHeight = 8,      // grows with the height
};
// The log takes the new room, the folder field the new width; 参照, OK and
// 終了 keep their distance from the right edge, the progress line from the
// bottom. The label and the box stay where the template puts them.
constexpr struct {
    int id;
    int anchors;
} kAnchors[] = {
    {IDOK, kRight},
    {IDCANCEL, kRight},
    {IDC_FOLDER, kWidth},
    {IDC_BROWSE, kRight},
    {IDC_LOG, kWidth | kHeight},
    {IDC_STATUS, kWidth | kBottom},
};

}  // namespace

CTagFixDlg::CTagFixDlg(HWND pParent)
    : CDialog(IDD, pParent),
      m_hIcon(AfxGetApp()->LoadIcon(IDR_MAINFRAME)),
      m_run([this] { ::PostMessageW(m_hWnd, kRunFinished, 0, 0); }) {}

void CTagFixDlg::DoDataExchange(CDataExchange* pDX) {
    DDX_Text(pDX, IDC_FOLDER, m_strFolder);
    DDX_Control(pDX, IDC_SUBFOLDERS, m_chkSubfolders);
    DDX_Text(pDX, IDC_LOG, m_strLog);
}

BOOL CTagFixDlg::OnInitDialog() {
    // The folder the program was given, else the one of the last start.
    const DialogSettings remembered = LoadDialogSettings();
    m_strFolder = m_strStartFolder.IsEmpty() ? remembered.folder : m_strStartFolder;
    // The log holds every line of every run: no 30,000-character limit.
    ::SendMessageW(GetDlgItem(IDC_LOG), EM_SETLIMITTEXT, 0, 0);
    CDialog::OnInitDialog();
    m_chkSubfolders.SetCheck(remembered.includeSubfolders ? BST_CHECKED : BST_UNCHECKED);
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    // The progress line takes the free strip below the log box; no control
    // of the template moves for it.
    RECT line{kStatusLine.x, kStatusLine.y, kStatusLine.x + kStatusLine.cx, kStatusLine.y + kStatusLine.cy};
    ::MapDialogRect(m_hWnd, &line);
    m_status = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_PATHELLIPSIS | SS_NOPREFIX,
                                 line.left, line.top, line.right - line.left, line.bottom - line.top, m_hWnd,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_STATUS)), AfxGetInstanceHandle(),
                                 nullptr);
    ::SendMessageW(m_status, WM_SETFONT, ::SendMessageW(m_hWnd, WM_GETFONT, 0, 0), FALSE);
    // The template holds the Japanese texts; a system in another language
    // gets the catalogue's (English), from the table the Qt dialog uses too.
    ::SetWindowTextW(m_hWnd, WidenUtf8(Tr(kTagFixDialog.caption)).c_str());
    for (std::size_t i = 0; i < kTagFixDialog.count; ++i) {
        const ControlTemplate& control = kTagFixDialog.controls[i];
        if (*control.text) ::SetDlgItemTextW(m_hWnd, control.id, WidenUtf8(Tr(control.text)).c_str());
    }
    WidenCutLabels(m_hWnd);
    NoteLayout();
    ::DragAcceptFiles(m_hWnd, TRUE);
    // The folder field takes the focus (its text selected, so that typing
    // replaces it): the user's first act is to name a folder. The tab order
    // stays the template's. FALSE: the focus is set here.
    const HWND field = GetDlgItem(IDC_FOLDER);
    ::SetFocus(field);
    ::SendMessageW(field, EM_SETSEL, 0, -1);
    return FALSE;
}

void CTagFixDlg::NoteLayout() {
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    m_templateClient = {client.right, client.bottom};
    RECT window{};
    ::GetWindowRect(m_hWnd, &window);
    m_minimumWindow = {window.right - window.left, window.bottom - window.top};
    m_layout.clear();
    for (const auto& anchor : kAnchors) {
        const HWND control = GetDlgItem(anchor.id);
        RECT place{};
        ::GetWindowRect(control, &place);
        ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&place), 2);
        m_layout.push_back({control, place, anchor.anchors});
    }
}

void CTagFixDlg::OnSize(int width, int height) {
    if (m_layout.empty()) return;
    const int dx = width - m_templateClient.cx, dy = height - m_templateClient.cy;
    HDWP moves = ::BeginDeferWindowPos(static_cast<int>(m_layout.size()));
    for (const Placed& placed : m_layout) {
        const RECT& r = placed.atTemplateSize;
        const int x = r.left + (placed.anchors & kRight ? dx : 0);
        const int y = r.top + (placed.anchors & kBottom ? dy : 0);
        const int cx = r.right - r.left + (placed.anchors & kWidth ? dx : 0);
        const int cy = r.bottom - r.top + (placed.anchors & kHeight ? dy : 0);
        if (moves)
            moves = ::DeferWindowPos(moves, placed.control, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (moves) ::EndDeferWindowPos(moves);
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CTagFixDlg::OnGetMinMaxInfo(MINMAXINFO* info) const {
    // No smaller than the template: every control keeps its room.
    if (m_minimumWindow.cx > 0) info->ptMinTrackSize = {m_minimumWindow.cx, m_minimumWindow.cy};
}

void CTagFixDlg::SetFolderField(const CString& folder) {
    m_strFolder = folder;
    const HWND field = GetDlgItem(IDC_FOLDER);
    ::SetWindowTextW(field, Wide(folder.str()).c_str());
    ::SendMessageW(field, EM_SETSEL, 0, -1);
}

void CTagFixDlg::OnDropFiles(HDROP drop) {
    // One folder, checked as an argument is; anything else is said in a box.
    const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    CString folder, error;
    if (count == 1) {
        std::wstring path(static_cast<std::size_t>(::DragQueryFileW(drop, 0, nullptr, 0)) + 1, L'\0');
        path.resize(::DragQueryFileW(drop, 0, path.data(), static_cast<UINT>(path.size())));
        folder = CheckGivenFolder(CString(NarrowToUtf8(path)), error);
    } else {
        error = CString(Tr("Drop one folder only."));
    }
    ::DragFinish(drop);
    if (folder.IsEmpty()) {
        MessageBox(error, Tr(kCaptionError), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    SetFolderField(folder);
}

void CTagFixDlg::RememberSettings() {
    DialogSettings settings;
    settings.folder = GetWindowTextUtf8(GetDlgItem(IDC_FOLDER));
    settings.includeSubfolders = m_chkSubfolders.GetCheck() == BST_CHECKED;
    SaveDialogSettings(settings);
}

bool CTagFixDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
        case WM_PAINT:
            if (!::IsIconic(m_hWnd)) return false;  // the dialog paints itself
            OnPaint();
            return true;
        case WM_QUERYDRAGICON:
            result = reinterpret_cast<LRESULT>(OnQueryDragIcon());
            return true;
        case WM_COMMAND:
            if (HIWORD(wParam) != BN_CLICKED) return false;
            switch (LOWORD(wParam)) {
                case IDOK: OnBnClickedOk(); return true;
                case IDCANCEL: OnBnClickedCancel(); return true;  // Exit, Escape, the close box
                case IDC_BROWSE: OnBnClickedBrowse(); return true;
                default: return false;
            }
        case WM_TIMER:
            if (wParam != kProgressTimer) return false;
            OnRunProgress();
            return true;
        case kRunFinished:
            OnRunFinished();
            return true;
        case WM_SIZE:
            if (wParam == SIZE_MINIMIZED) return false;
            OnSize(LOWORD(lParam), HIWORD(lParam));
            return true;
        case WM_GETMINMAXINFO:
            OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lParam));
            return true;
        case WM_DROPFILES:
            OnDropFiles(reinterpret_cast<HDROP>(wParam));
            return true;
        case WM_SETCURSOR:
            // A busy cursor over the window while a run is going; the
            // window still takes clicks (終了 stops the run).
            if (!m_run.IsRunning() || LOWORD(lParam) != HTCLIENT) return false;
            ::SetCursor(::LoadCursorW(nullptr, IDC_APPSTARTING));
            result = TRUE;
            return true;
        default:
            return false;
    }
}

void CTagFixDlg::OnPaint() {
    // Minimised: the icon, centred in the client area.
    PAINTSTRUCT ps;
    const HDC dc = ::BeginPaint(m_hWnd, &ps);
    ::SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    const int cxIcon = ::GetSystemMetrics(SM_CXICON);
    const int cyIcon = ::GetSystemMetrics(SM_CYICON);
    RECT rect;
    ::GetClientRect(m_hWnd, &rect);
    const int x = (rect.right - rect.left - cxIcon + 1) / 2;
    const int y = (rect.bottom - rect.top - cyIcon + 1) / 2;
    ::DrawIcon(dc, x, y, m_hIcon);
    ::EndPaint(m_hWnd, &ps);
}

HCURSOR CTagFixDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

void CTagFixDlg::AppendLog(const CString& path) {
    m_strLog += path;
    m_strLog += "\r\n";
    m_pendingLog += path;
    m_pendingLog += "\r\n";
}

void CTagFixDlg::Refresh() {
    // The new lines go to the end of the log box; what it holds already is
    // not set again, so a line costs the same behind 100,000 others. The
    // folder field may hold what the user typed since the run began.
    if (m_pendingLog.IsEmpty()) return;
    const HWND log = GetDlgItem(IDC_LOG);
    const int end = ::GetWindowTextLengthW(log);
    ::SendMessageW(log, EM_SETSEL, static_cast<WPARAM>(end), static_cast<LPARAM>(end));
    ::SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(Wide(m_pendingLog.str()).c_str()));
    ::SendMessageW(log, EM_SCROLLCARET, 0, 0);
    m_pendingLog.Empty();
}

void CTagFixDlg::OnBnClickedOk() {
    // OK is disabled during a run; Enter or a queued click must not start a
    // second one either.
    if (m_run.IsRunning()) return;
    UpdateData(TRUE);
    m_pendingLog.Empty();
    // A relative path (and "~") made absolute, so that the log lists
    // absolute paths.
    if (!m_run.Start(ExpandFolderText(m_strFolder), m_chkSubfolders.GetCheck())) return;
    RememberSettings();
    BeginRun();
}

void CTagFixDlg::BeginRun() {
    const HWND ok = GetDlgItem(IDOK);
    // A disabled OK would hand the focus on to 終了, where a second Enter
    // would end the program: the log box takes it for the run instead.
    m_okHadFocus = ::GetFocus() == ok;
    if (m_okHadFocus) ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(IDC_LOG)), TRUE);
    ::EnableWindow(ok, FALSE);
    ::EnableWindow(GetDlgItem(IDC_BROWSE), FALSE);
    ::SetCursor(::LoadCursorW(nullptr, IDC_APPSTARTING));
    OnRunProgress();
    ::SetTimer(m_hWnd, kProgressTimer, kRefreshMilliseconds, nullptr);
}

void CTagFixDlg::OnRunProgress() {
    if (!m_run.IsRunning()) return;
    m_run.Deliver(*this);
    SetStatus(m_run.StatusText(), m_run.GetProgress().folder);
}

void CTagFixDlg::SetStatus(std::string line, const CString& folder) {
    // During a run the folder comes last and a long one loses its middle
    // (SS_PATHELLIPSIS); the final counts have no path, and lose their end
    // where the window is narrow.
    const LONG style = ::GetWindowLongW(m_status, GWL_STYLE) & ~SS_ELLIPSISMASK;
    ::SetWindowLongW(m_status, GWL_STYLE, style | (folder.IsEmpty() ? SS_ENDELLIPSIS : SS_PATHELLIPSIS));
    if (!folder.IsEmpty()) line += "　" + folder.str();
    ::SetWindowTextW(m_status, Wide(line).c_str());
}

void CTagFixDlg::OnRunFinished() {
    if (!m_run.IsRunning()) return;
    const CRunController::Ended ended = m_run.End(*this);
    ::KillTimer(m_hWnd, kProgressTimer);
    // The final counts stay until the next run.
    SetStatus(m_run.StatusText(), CString());
    ::EnableWindow(GetDlgItem(IDOK), TRUE);
    ::EnableWindow(GetDlgItem(IDC_BROWSE), TRUE);
    if (m_okHadFocus && ::GetFocus() == GetDlgItem(IDC_LOG))
        ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(IDOK)), TRUE);
    // The plain 完了 box, the warning that files were left unchanged, or the
    // error that ended the run (the log keeps the lines before it).
    if (ended.box)
        MessageBox(CString(ended.box->text), CString(ended.box->caption), MB_OK | static_cast<UINT>(ended.box->icon));
    // Asked again to end while the run was stopping: no box, and the dialog
    // ends as 終了 ends it.
    if (ended.endAfterRun) EndDialogRemembering();
}

void CTagFixDlg::OnBnClickedCancel() {
    // During a run, 終了, Escape and the close box stop it after the file in
    // hand, and the window stays with its log, "中止しました" and the counts;
    // asked again while that file is finished, the dialog ends once it is.
    // With no run going they end the dialog. Nothing is asked first: what a
    // run has written so far is complete, file by file.
    switch (m_run.Cancel()) {
        case CRunController::CancelAction::EndNow: EndDialogRemembering(); return;
        case CRunController::CancelAction::Stopping:
        case CRunController::CancelAction::EndAfterRun: OnRunProgress(); return;
    }
}

void CTagFixDlg::EndDialogRemembering() {
    RememberSettings();
    OnCancel();
}

void CTagFixDlg::OnBnClickedBrowse() {
    // Opened at the folder the field names; a cancelled picker leaves what
    // the user typed there.
    const CString chosen = BrowseForFolder(m_hWnd, ExpandFolderText(GetWindowTextUtf8(GetDlgItem(IDC_FOLDER))));
    if (!chosen.IsEmpty()) SetFolderField(chosen);
}
