// The main dialog: folder field, browse button, include-subfolders box, OK,
// Exit, and the log of changed files. It gathers the values, calls the run
// command of the core and shows the outcome; the walk is the core's.
#pragma once

#include <QDialog>
#include <QIcon>

#include <map>

#include "DataExchange.h"
#include "DialogShell.h"
#include "Resource.h"
#include "platform/CString.h"
#include "repair/RepairOwner.h"

class CTagFixDlg : public QDialog, public IRepairOwner {
    Q_OBJECT

public:
    // shell: the message boxes and the folder picker; the desktop's by default.
    explicit CTagFixDlg(QWidget* pParent = nullptr, IDialogShell* shell = nullptr);
    ~CTagFixDlg() override;

    enum { IDD = IDD_TAGFIX_DIALOG };

    // Shows the dialog modally; IDCANCEL once Exit, Escape or the close box ended it.
    int DoModal();
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    QWidget* GetDlgItem(int id) const;
    int MessageBox(const QString& text, const QString& caption, unsigned type);

    // IRepairOwner: the walk's two operations.
    void AppendLog(const CString& path) override;
    void Refresh() override;

    void OnBnClickedOk();
    void OnBnClickedCancel();
    void OnBnClickedBrowse();

    // Escape and the close box come here, as IDCANCEL does under Windows.
    void reject() override;

    // Dialog data.
    QIcon m_hIcon;
    CString m_strFolder;
    CButton m_chkSubfolders;
    CString m_strLog;

protected:
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual BOOL OnInitDialog();
    void OnCancel();

private:
    void CreateControls(const DialogTemplate& dialog);

    IDialogShell& m_shell;
    std::map<int, QWidget*> m_controls;
};

// The folder picker: the chosen folder's path, or "" when cancelled.
CString BrowseForFolder(IDialogShell& shell, QWidget* owner);
