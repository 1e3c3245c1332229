#include "TagFixDlg.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>
#include <new>

#include "DialogUnits.h"
#include "TextConvert.h"
#include "platform/FileException.h"
#include "repair/Repair.h"

namespace {

QWidget* CreateControl(QDialog* dialog, const ControlTemplate& control) {
    const QString text = QString::fromUtf8(control.text);
    switch (control.kind) {
    case ControlKind::DefPushButton:
    case ControlKind::PushButton: {
        auto* button = new QPushButton(text, dialog);
        // A button with the focus takes Enter for itself; elsewhere Enter
        // goes to the default button.
        button->setAutoDefault(true);
        button->setDefault(control.kind == ControlKind::DefPushButton);
        return button;
    }
    case ControlKind::LText: {
        auto* label = new QLabel(text, dialog);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setFocusPolicy(Qt::NoFocus);
        return label;
    }
    case ControlKind::Edit: {
        auto* edit = new QLineEdit(text, dialog);
        return edit;
    }
    case ControlKind::AutoCheckBox: {
        auto* box = new QCheckBox(text, dialog);
        box->setChecked(false);
        return box;
    }
    case ControlKind::ReadOnlyLog: {
        auto* log = new QPlainTextEdit(text, dialog);
        log->setReadOnly(true);
        log->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        log->setFocusPolicy(Qt::StrongFocus);
        log->setTabChangesFocus(true);
        log->setLineWrapMode(QPlainTextEdit::NoWrap);
        log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        log->setUndoRedoEnabled(false);
        return log;
    }
    }
    return nullptr;
}

// IPA P Gothic and Qt's check box indicator take more room than the
// Windows font and indicator did: a label or check box whose text would be
// cut grows to the right, as far as the next control on its row allows
// (and the dialog's edge, less one dialog unit), so that no text is cut
// while there is room.
void WidenClippedTexts(QDialog* dialog, const DialogBaseUnits& units) {
    const QList<QWidget*> controls = dialog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* widget : controls) {
        if (!qobject_cast<QLabel*>(widget) && !qobject_cast<QCheckBox*>(widget)) continue;
        QRect rect = widget->geometry();
        const int wanted = widget->sizeHint().width();
        if (wanted <= rect.width()) continue;
        int limit = dialog->width() - MulDiv(1, units.cx, 4);
        for (QWidget* other : controls) {
            const QRect o = other->geometry();
            if (other != widget && o.left() >= rect.right() && o.top() <= rect.bottom() && o.bottom() >= rect.top())
                limit = std::min(limit, o.left());
        }
        rect.setWidth(std::max(rect.width(), std::min(wanted, limit - rect.left())));
        widget->setGeometry(rect);
    }
}

}  // namespace

CTagFixDlg::CTagFixDlg(QWidget* pParent, IDialogShell* shell)
    : QDialog(pParent), m_shell(shell ? *shell : DesktopShell()) {
    for (std::size_t i = 0; i < kMainFrameIconCount; ++i) m_hIcon.addFile(QString::fromUtf8(kMainFrameIcons[i]));
    CreateControls(kTagFixDialog);
    OnInitDialog();
}

CTagFixDlg::~CTagFixDlg() = default;

void CTagFixDlg::CreateControls(const DialogTemplate& dialog) {
    // A window of its own on the taskbar, with a title bar and a close box,
    // without minimise and maximise boxes.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QString::fromUtf8(dialog.caption));
    setFont(DialogFont(dialog.fontFace, dialog.pointSize));
    const DialogBaseUnits units = GetDialogBaseUnits(font());
    setFixedSize(MapDialogRect(units, 0, 0, dialog.cx, dialog.cy).size());

    // Created in template order, which is the tab order.
    for (std::size_t i = 0; i < dialog.count; ++i) {
        const ControlTemplate& control = dialog.controls[i];
        QWidget* widget = CreateControl(this, control);
        widget->setObjectName(QString::fromUtf8(control.name));
        widget->setGeometry(MapDialogRect(units, control.x, control.y, control.cx, control.cy));
        if (control.id != IDC_STATIC) m_controls[control.id] = widget;
    }
    WidenClippedTexts(this, units);
    connect(static_cast<QPushButton*>(GetDlgItem(IDOK)), &QPushButton::clicked, this, &CTagFixDlg::OnBnClickedOk);
    connect(static_cast<QPushButton*>(GetDlgItem(IDCANCEL)), &QPushButton::clicked, this,
            &CTagFixDlg::OnBnClickedCancel);
    connect(static_cast<QPushButton*>(GetDlgItem(IDC_BROWSE)), &QPushButton::clicked, this,
            &CTagFixDlg::OnBnClickedBrowse);
}

QWidget* CTagFixDlg::GetDlgItem(int id) const {
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

BOOL CTagFixDlg::OnInitDialog() {
    // The first exchange: empty folder field, empty log, check box bound.
    UpdateData(FALSE);
    setWindowIcon(m_hIcon);
    // The first tab stop, the OK button, takes the focus.
    GetDlgItem(IDOK)->setFocus(Qt::OtherFocusReason);
    return TRUE;
}

void CTagFixDlg::DoDataExchange(CDataExchange* pDX) {
    DDX_Text(pDX, GetDlgItem(IDC_FOLDER), m_strFolder);
    DDX_Control(pDX, GetDlgItem(IDC_SUBFOLDERS), m_chkSubfolders);
    DDX_Text(pDX, GetDlgItem(IDC_LOG), m_strLog);
}

BOOL CTagFixDlg::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx{bSaveAndValidate};
    DoDataExchange(&dx);
    return TRUE;
}

int CTagFixDlg::DoModal() {
    exec();
    return IDCANCEL;
}

int CTagFixDlg::MessageBox(const QString& text, const QString& caption, unsigned type) {
    return m_shell.MessageBox(this, text, caption, type);
}

void CTagFixDlg::AppendLog(const CString& path) {
    m_strLog += path;
    m_strLog += "\n";
}

void CTagFixDlg::Refresh() {
    UpdateData(FALSE);
    // No event is handled during a run, so the log box paints now or not at all.
    auto* log = static_cast<QPlainTextEdit*>(GetDlgItem(IDC_LOG));
    log->viewport()->repaint();
}

void CTagFixDlg::OnBnClickedOk() {
    UpdateData(TRUE);
    try {
        const RunOutcome outcome = RunRepair(*this, m_strFolder, m_chkSubfolders.GetCheck());
        MessageBox(QString::fromUtf8(OutcomeText(outcome)), QString::fromUtf8(OutcomeCaption(outcome)),
                   outcome == RunOutcome::Done ? MB_OK | MB_ICONINFORMATION : MB_OK | MB_ICONEXCLAMATION);
    } catch (const CFileException& e) {
        // A failure ended the run: say which file and why; the log keeps
        // the lines of the files changed before it.
        UpdateData(FALSE);
        MessageBox(QStringLiteral("ファイルの処理中にエラーが発生しました。\n%1\n%2")
                       .arg(ToQString(e.GetFileName()), ToQString(e.GetReason())),
                   QString::fromUtf8(kCaptionError), MB_OK | MB_ICONERROR);
    } catch (const std::bad_alloc&) {
        UpdateData(FALSE);
        MessageBox(QStringLiteral("メモリが不足しています。"), QString::fromUtf8(kCaptionError),
                   MB_OK | MB_ICONERROR);
    } catch (const std::exception& e) {
        // Nothing may leave a Qt event handler.
        UpdateData(FALSE);
        MessageBox(QStringLiteral("処理中にエラーが発生しました。\n%1").arg(ToQString(std::string(e.what()))),
                   QString::fromUtf8(kCaptionError), MB_OK | MB_ICONERROR);
    }
}

void CTagFixDlg::OnBnClickedCancel() { OnCancel(); }

void CTagFixDlg::OnCancel() { QDialog::reject(); }

void CTagFixDlg::reject() { OnBnClickedCancel(); }

void CTagFixDlg::OnBnClickedBrowse() {
    m_strFolder = BrowseForFolder(m_shell, this);
    UpdateData(FALSE);
}

CString BrowseForFolder(IDialogShell& shell, QWidget* owner) {
    return FromQString(shell.GetExistingDirectory(owner, QString::fromUtf8(kBrowseTitle)));
}
