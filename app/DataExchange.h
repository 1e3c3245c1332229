// Dialog data exchange in the shape MFC gave it: UpdateData(true) copies
// controls into members, UpdateData(false) members into controls.
#pragma once

#include "platform/CString.h"

class QAbstractButton;
class QWidget;

struct CDataExchange {
    bool m_bSaveAndValidate;  // true: controls to members
};

// A member bound to a button control itself, not to its value.
class CButton {
public:
    bool IsBound() const { return m_pButton != nullptr; }
    void Attach(QAbstractButton* button) { m_pButton = button; }
    QAbstractButton* GetButton() const { return m_pButton; }
    // The check state, valued as Windows' BM_GETCHECK answers.
    enum { kUnchecked = 0, kChecked = 1 };
    // kChecked when ticked, kUnchecked when not (or unbound).
    int GetCheck() const;

private:
    QAbstractButton* m_pButton = nullptr;
};

// The text of a single-line edit (QLineEdit) or of the log box
// (QPlainTextEdit). Into the log box, a text that only grew is appended
// rather than set anew, so that a long run's refreshes stay cheap.
void DDX_Text(CDataExchange* pDX, QWidget* control, CString& value);
// Binds the member to the control on the first exchange; later exchanges
// leave it alone.
void DDX_Control(CDataExchange* pDX, QWidget* control, CButton& button);
