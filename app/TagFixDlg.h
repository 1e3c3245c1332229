// The main dialog: folder field, browse button, include-subfolders box, OK,
// Exit, and the log of the run: changed files, files left unchanged with
// their reason, a summary line per run. It gathers the values, starts the
// run command of the core on a worker (CRunController, which also words
// what the run tells) and shows the outcome; the walk is the core's. While a
// run goes on, the window stays responsive: the log grows in batches, a
// status line below it tells how far the run got (and keeps the final
// counts), and Exit, Escape or the close box stop it after the file in
// hand, leaving the window with its log.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QPoint>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QTimer>

#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DataExchange.h"
#include "DialogShell.h"
#include "Resource.h"
#include "RunController.h"
#include "platform/CString.h"
#include "repair/Repair.h"
#include "repair/RepairOwner.h"

class QDragEnterEvent;
class QDropEvent;
class QLabel;

class CTagFixDlg : public QDialog, public IRepairOwner {
    Q_OBJECT

public:
    // shell: the message boxes and the folder picker; the desktop's by default.
    explicit CTagFixDlg(QWidget* pParent = nullptr, IDialogShell* shell = nullptr);
    ~CTagFixDlg() override;

    enum { IDD = IDD_TAGFIX_DIALOG };

    // Shows the dialog modally; IDC_CANCEL once Exit, Escape or the close box ended it.
    int DoModal();
    bool UpdateData(bool bSaveAndValidate = true);
    QWidget* GetDlgItem(int id) const;
    void MessageBox(const QString& text, const QString& caption, BoxIcon icon);
    void MessageBox(const BoxText& box);

    // IRepairOwner: the walk's two operations, on the dialog's thread; the
    // run controller hands them the worker's lines in batches.
    void AppendLog(const CString& path) override;
    void Refresh() override;

    // True from OK until the run's outcome has been handled.
    bool IsRunning() const { return m_run.IsRunning(); }
    // What every run of this dialog passes to the core (the tests' hooks).
    void SetRepairOptions(const RepairOptions& options) { m_options = options; }

    void OnBnClickedOk();
    void OnBnClickedCancel();
    void OnBnClickedBrowse();

    // Escape and the close box come here, as IDC_CANCEL does under Windows.
    void reject() override;

    // The folder field from the command line: the folder it names, or an
    // error box (once the window is up) where it names none or several.
    void ApplyArguments(const std::vector<std::string>& folders);
    // The folder field and the check box are restored from settings now
    // and kept there when a run starts and when the dialog ends.
    void RememberIn(std::unique_ptr<QSettings> settings);
    void SaveSettings();

    // How often a run's lines and progress reach the window.
    static constexpr int kRefreshMilliseconds = 150;

    // Dialog data.
    QIcon m_hIcon;
    CString m_strFolder;
    CButton m_chkSubfolders;
    CString m_strLog;

protected:
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual bool OnInitDialog();
    void OnCancel();
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void CreateControls(const DialogTemplate& dialog);
    void BeginRun();
    void OnRunProgress();
    void OnRunFinished();
    void CentreOnScreen();
    void KeepCentred();

    IDialogShell& m_shell;
    std::unique_ptr<QSettings> m_settings;
    std::map<int, QWidget*> m_controls;
    // Where each control sits at the template's size, and how it follows a
    // larger window.
    struct Placed {
        QWidget* widget;
        QRect base;
        unsigned anchor;
    };
    std::vector<Placed> m_layout;
    QSize m_templateSize;
    QLabel* m_status = nullptr;
    RepairOptions m_options;
    QTimer m_progressTimer;
    bool m_okHadFocus = false;
    // Centring with the frame the window manager really gave the window.
    QTimer m_placeTimer;
    int m_placeTicks = 0;
    QSize m_placedFrame;
    QPoint m_placedAt;
    // Last, so that a run still going ends before the window goes.
    CRunController m_run;
};

// The user's settings of the dialog: $XDG_CONFIG_HOME/tagfix/tagfix.ini
// (~/.config/tagfix/tagfix.ini).
std::unique_ptr<QSettings> OpenUserSettings();

// The folder picker, opened at start where that names a folder (as the
// folder field reads it): the chosen folder's path, or "" when cancelled.
CString BrowseForFolder(IDialogShell& shell, QWidget* owner, const CString& start);
