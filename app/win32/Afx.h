// The few MFC classes the dialog is written against, on the Win32 API: an
// application object whose InitInstance runs the program, a modal dialog
// from a resource template with data exchange, a check box. No MFC exists
// for this compiler; the names, and what the dialog relies on of them, are
// kept so that the dialog reads as the original did.
#pragma once

#include "platform/win32/Wide.h"

#include <commctrl.h>

#include "platform/CString.h"

class CWinApp {
public:
    CWinApp();
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // Runs the program; FALSE ends it without a message loop of its own.
    virtual BOOL InitInstance() { return TRUE; }
    // The icon group of the program's module, at the standard icon size.
    HICON LoadIcon(UINT id) const;

    HINSTANCE m_hInstance = nullptr;
    class CDialog* m_pMainWnd = nullptr;
};

// The one application object.
CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();

// What a data exchange does: controls into members (TRUE) or the reverse.
struct CDataExchange {
    BOOL m_bSaveAndValidate;
    HWND m_hDlg;
};

class CButton {
public:
    void Attach(HWND hwnd) { m_hWnd = hwnd; }
    bool IsAttached() const { return m_hWnd != nullptr; }
    // BST_CHECKED (1) or BST_UNCHECKED (0).
    int GetCheck() const;
    void SetCheck(int check);

    HWND m_hWnd = nullptr;
};

// Edit control text, in the core's narrow text (UTF-8 on Windows), both ways.
void DDX_Text(CDataExchange* pDX, int id, CString& value);
// Binds the control to the member at the first exchange; later ones leave it.
void DDX_Control(CDataExchange* pDX, int id, CButton& control);

class CDialog {
public:
    CDialog(UINT templateId, HWND parent);
    virtual ~CDialog() = default;
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Shows the dialog modally; the value EndDialog was given.
    INT_PTR DoModal();
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
    // A message box owned by the dialog; texts in UTF-8.
    int MessageBox(const CString& text, const CString& caption, UINT type);

    HWND m_hWnd = nullptr;

protected:
    virtual void DoDataExchange(CDataExchange* /*pDX*/) {}
    // Performs the first exchange. TRUE: the focus goes to the first tab stop.
    virtual BOOL OnInitDialog();
    virtual void OnOK() { ::EndDialog(m_hWnd, IDOK); }
    virtual void OnCancel() { ::EndDialog(m_hWnd, IDCANCEL); }
    // The dialog's message map: true when the message was handled, with the
    // result in result. The default hands WM_COMMAND's IDOK and IDCANCEL to
    // OnOK and OnCancel, as CDialog does.
    virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    // Centres the window on the work area of its monitor.
    void CenterWindow();

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    UINT m_templateId;
    HWND m_parent;
    bool m_firstExchange = true;
};
