// The few MFC classes the dialog is written against, on the Win32 API: an
// application object whose InitInstance runs the program, a modal dialog
// from a resource template with data exchange, a check box. No MFC exists
// for this compiler; the names, and what the dialog relies on of them, are
// kept so that the dialog reads as the original did.
#pragma once

#include "platform/win32/Wide.h"

#include <commctrl.h>
#include <shellapi.h>

#include <string>
#include <vector>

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

// A window's child windows (a dialog's controls), in their order.
std::vector<HWND> GetChildWindows(HWND parent);
// A window's text (an edit control's, a button's), in UTF-8.
CString GetWindowTextUtf8(HWND window);

// Edit control text, in the core's narrow text (UTF-8 on Windows), both ways.
void DDX_Text(CDataExchange* pDX, int id, CString& value);
// Binds the control to the member at the first exchange; later ones leave it.
void DDX_Control(CDataExchange* pDX, int id, CButton& control);

// A dialog template (DIALOGEX) copied out of the resources, so that its font
// can be changed before the dialog is made from it, as MFC's
// CDialogTemplate::SetFont does: dialog units follow the font, so the
// layout keeps its proportions in whatever font it is shown.
class CDialogTemplate {
public:
    // False where the program has no such template.
    bool Load(UINT templateId);
    // The template as it stands (or was last set), or none before Load.
    const DLGTEMPLATE* Get() const;
    // The font the template names ("" where it names none) and its size in points.
    bool GetFont(std::wstring& face, WORD& pointSize) const;
    // False where the template names no font or is not a DIALOGEX.
    bool SetFont(const std::wstring& face, WORD pointSize);

private:
    // Where the font's point size begins and where the items begin, or false.
    bool FindFont(std::size_t& fontAt, std::size_t& faceAt, std::size_t& itemsAt) const;
    std::vector<WORD> m_words;  // WORD-sized, so that the template is aligned
    std::size_t m_bytes = 0;
};

// The face the dialog shows its template's face in: that face where the
// system has it; else the system's UI font, or another font with Japanese
// glyphs, so that no Japanese text is drawn in a stand-in that cuts it.
std::wstring ChooseDialogFace(const std::wstring& templateFace);
// A font's Japanese glyphs are wider against its Latin letters (which set
// the dialog units) in one face than in another: a label or check box whose
// text the shown face makes wider than the control grows into the free room
// beside it on its row, so that its text is not cut.
void WidenCutLabels(HWND dialog);
// The size of a control's text in the control's own font, and that font's metrics.
SIZE TextExtentInControl(HWND control, TEXTMETRICW* metrics = nullptr);
// The room a check box's mark and its gap take before its text.
int CheckMarkWidth(const TEXTMETRICW& metrics);

class CDialog {
public:
    CDialog(UINT templateId, HWND parent);
    virtual ~CDialog() = default;
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Shows the dialog modally; the value EndDialog was given.
    INT_PTR DoModal();
    // Makes the dialog modeless, from the same template (a test looks at
    // its window). False where the window could not be made.
    bool Create(HWND parent = nullptr);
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
    // The template with the face ChooseDialogFace picks.
    bool PrepareTemplate(CDialogTemplate& dialogTemplate) const;
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    UINT m_templateId;
    HWND m_parent;
    bool m_firstExchange = true;
};
