// The main dialog of the Windows program, from the resource template
// IDD_TAGFIX_DIALOG: folder field, 参照, the include-subfolders box, OK,
// 終了 and the log of changed files. OK starts the core's run command on a
// worker (CRunController, shared with the Qt dialog); the window stays
// responsive, the log grows in batches, a status line below it tells how far
// the run got, and 終了, Escape or the close box stop the run after the file
// in hand; the window stays with its log and the counts. A file left
// unchanged that needed the change is a line with its reason, each run ends
// with a summary line and a box that says what was left undone
// (CRunController decides all of it, for both dialogs). The window can be made larger (the
// log takes the room), takes a folder dropped on it, and remembers the last
// folder and the box between starts.
#pragma once

#include <string>
#include <vector>

#include "Afx.h"
#include "Resource.h"
#include "RunController.h"
#include "platform/CString.h"
#include "repair/Repair.h"
#include "repair/RepairOwner.h"

class CTagFixDlg : public CDialog, public IRepairOwner {
public:
    enum { IDD = IDD_TAGFIX_DIALOG };

    explicit CTagFixDlg(HWND pParent = nullptr);

    // IRepairOwner, on the dialog's thread: the run controller hands the
    // worker's lines over in batches.
    void AppendLog(const CString& path) override;
    void Refresh() override;

    // How often a run's lines and progress reach the window.
    static constexpr UINT kRefreshMilliseconds = 150;

    // The folder the program was started with (its argument), which takes
    // the place of the remembered one; set before DoModal.
    CString m_strStartFolder;

    // Dialog data.
    HICON m_hIcon;
    CString m_strFolder;
    CButton m_chkSubfolders;
    CString m_strLog;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnBnClickedOk();
    void OnBnClickedCancel();
    void OnBnClickedBrowse();
    void OnSize(int width, int height);
    void OnGetMinMaxInfo(MINMAXINFO* info) const;
    void OnDropFiles(HDROP drop);

private:
    void BeginRun();
    void OnRunProgress();
    void OnRunFinished();
    void EndDialogRemembering();
    void SetStatus(std::string line, const CString& folder);
    // The controls' places at the template's size, for OnSize.
    void NoteLayout();
    // The field and the box as they stand, for the next start.
    void RememberSettings();
    void SetFolderField(const CString& folder);

    struct Placed {
        HWND control;
        RECT atTemplateSize;  // client coordinates
        int anchors;          // what follows the window's right and bottom edges
    };
    std::vector<Placed> m_layout;
    SIZE m_templateClient{};  // the client size the template gives
    SIZE m_minimumWindow{};   // the window size the template gives, the least it shrinks to

    HWND m_status = nullptr;   // the progress line below the log
    CString m_pendingLog;      // lines appended since the log box last grew
    bool m_okHadFocus = false;
    // Last, so that a run still going ends before the window goes.
    CRunController m_run;
};

// The shell's folder picker, opened at startFolder where that is a folder:
// the chosen folder's path, or "" when cancelled.
CString BrowseForFolder(HWND owner, const CString& startFolder);
