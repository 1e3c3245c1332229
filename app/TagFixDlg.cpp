#include "TagFixDlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QResizeEvent>
#include <QMimeData>
#include <QSettings>
#include <QShowEvent>
#include <QTimer>
#include <QUrl>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>

#include <algorithm>
#include <new>

#include "CommandLine.h"
#include "DialogUnits.h"
#include "FolderText.h"
#include "TextConvert.h"
#include "platform/FileException.h"
#include "repair/Repair.h"


namespace {

QWidget* CreateControl(QDialog* dialog, const ControlTemplate& control) {
    const QString text = QString::fromUtf8(Tr(control.text));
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
        // A long path is read by scrolling sideways, one file one line.
        log->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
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
    : QDialog(pParent),
      m_shell(shell ? *shell : DesktopShell()),
      // Called on the worker: the outcome is taken on the dialog's thread.
      m_run([this] { QMetaObject::invokeMethod(this, &CTagFixDlg::OnRunFinished, Qt::QueuedConnection); }) {
    for (std::size_t i = 0; i < kMainFrameIconCount; ++i) m_hIcon.addFile(QString::fromUtf8(kMainFrameIcons[i]));
    CreateControls(kTagFixDialog);
    m_options = CRunController::DialogOptions();
    m_progressTimer.setInterval(kRefreshMilliseconds);
    connect(&m_progressTimer, &QTimer::timeout, this, &CTagFixDlg::OnRunProgress);
    m_placeTimer.setInterval(50);
    connect(&m_placeTimer, &QTimer::timeout, this, &CTagFixDlg::KeepCentred);
    OnInitDialog();
}

CTagFixDlg::~CTagFixDlg() {
    // A run still going stops after its file in hand; m_run waits for it.
    if (m_run.IsRunning()) {
        m_run.RequestStop();
        QApplication::restoreOverrideCursor();
    }
}

void CTagFixDlg::CreateControls(const DialogTemplate& dialog) {
    // A window of its own on the taskbar, with a title bar, a maximise box
    // and a close box, without a minimise box. It opens at the template's
    // size, which is also the least it takes; larger, the log takes the room.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QString::fromUtf8(Tr(dialog.caption)));
    setFont(DialogFont(dialog.fontFace, dialog.pointSize));
    const DialogBaseUnits units = GetDialogBaseUnits(font());
    m_templateSize = MapDialogRect(units, 0, 0, dialog.cx, dialog.cy).size();
    setMinimumSize(m_templateSize);
    resize(m_templateSize);

    // Created in template order, which is the tab order.
    for (std::size_t i = 0; i < dialog.count; ++i) {
        const ControlTemplate& control = dialog.controls[i];
        QWidget* widget = CreateControl(this, control);
        widget->setObjectName(QString::fromUtf8(control.name));
        widget->setGeometry(MapDialogRect(units, control.x, control.y, control.cx, control.cy));
        if (control.id != IDC_STATIC) m_controls[control.id] = widget;
    }
    WidenClippedTexts(this, units);
    m_status = static_cast<QLabel*>(CreateControl(this, kStatusLine));
    m_status->setObjectName(QString::fromUtf8(kStatusLine.name));
    m_status->setGeometry(MapDialogRect(units, kStatusLine.x, kStatusLine.y, kStatusLine.cx, kStatusLine.cy));
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Each control's place at the template's size, after the widening.
    for (std::size_t i = 0; i <= dialog.count; ++i) {
        const ControlTemplate& control = i < dialog.count ? dialog.controls[i] : kStatusLine;
        QWidget* widget = findChild<QWidget*>(QString::fromUtf8(control.name), Qt::FindDirectChildrenOnly);
        if (widget) m_layout.push_back({widget, widget->geometry(), control.anchor});
    }
    // A folder dropped anywhere on the window goes to the folder field; the
    // edit boxes pass drops on to the window rather than take the text.
    setAcceptDrops(true);
    GetDlgItem(IDC_FOLDER)->setAcceptDrops(false);
    GetDlgItem(IDC_LOG)->setAcceptDrops(false);
    connect(static_cast<QPushButton*>(GetDlgItem(IDC_OK)), &QPushButton::clicked, this, &CTagFixDlg::OnBnClickedOk);
    connect(static_cast<QPushButton*>(GetDlgItem(IDC_CANCEL)), &QPushButton::clicked, this,
            &CTagFixDlg::OnBnClickedCancel);
    connect(static_cast<QPushButton*>(GetDlgItem(IDC_BROWSE)), &QPushButton::clicked, this,
            &CTagFixDlg::OnBnClickedBrowse);
}

QWidget* CTagFixDlg::GetDlgItem(int id) const {
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

bool CTagFixDlg::OnInitDialog() {
    // The first exchange: empty folder field, empty log, check box bound.
    UpdateData(false);
    setWindowIcon(m_hIcon);
    // The folder field takes the focus, so that a path can be typed at
    // once (the template's first tab stop is OK); Windows is told so by
    // returning false.
    GetDlgItem(IDC_FOLDER)->setFocus(Qt::OtherFocusReason);
    return false;
}

void CTagFixDlg::DoDataExchange(CDataExchange* pDX) {
    DDX_Text(pDX, GetDlgItem(IDC_FOLDER), m_strFolder);
    DDX_Control(pDX, GetDlgItem(IDC_SUBFOLDERS), m_chkSubfolders);
    DDX_Text(pDX, GetDlgItem(IDC_LOG), m_strLog);
}

bool CTagFixDlg::UpdateData(bool bSaveAndValidate) {
    CDataExchange dx{bSaveAndValidate};
    DoDataExchange(&dx);
    return true;
}

int CTagFixDlg::DoModal() {
    exec();
    return IDC_CANCEL;
}

void CTagFixDlg::MessageBox(const QString& text, const QString& caption, BoxIcon icon) {
    m_shell.MessageBox(this, text, caption, icon);
}

void CTagFixDlg::AppendLog(const CString& path) {
    m_strLog += path;
    m_strLog += "\n";
}

void CTagFixDlg::Refresh() {
    // The log alone: the folder field may hold what the user typed since
    // the run began, for the next run.
    CDataExchange dx{false};
    DDX_Text(&dx, GetDlgItem(IDC_LOG), m_strLog);
}

void CTagFixDlg::OnBnClickedOk() {
    // OK is disabled during a run; Enter or a queued click must not start
    // a second one either.
    if (m_run.IsRunning()) return;
    UpdateData(true);
    // "~/Music" and relative paths as a shell reads them, so that the log
    // lists absolute paths.
    if (!m_run.Start(ExpandFolderText(m_strFolder), m_chkSubfolders.GetCheck(), m_options)) return;
    SaveSettings();
    BeginRun();
}

void CTagFixDlg::BeginRun() {
    QWidget* ok = GetDlgItem(IDC_OK);
    // A disabled OK hands the focus on to Exit, where a second Enter would
    // end the program: the log box takes it for the run instead.
    m_okHadFocus = ok->hasFocus();
    if (m_okHadFocus) GetDlgItem(IDC_LOG)->setFocus(Qt::OtherFocusReason);
    ok->setEnabled(false);
    GetDlgItem(IDC_BROWSE)->setEnabled(false);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    OnRunProgress();
    m_progressTimer.start();
}

void CTagFixDlg::OnRunProgress() {
    if (!m_run.IsRunning()) return;
    m_run.Deliver(*this);
    const QString counts = QString::fromStdString(m_run.StatusText());
    const CString folder = m_run.GetProgress().folder;
    QString line = counts;
    if (!folder.IsEmpty()) {
        // The folder last, losing its middle where the line has no room.
        const QFontMetrics metrics(m_status->font());
        const QString lead = counts + QStringLiteral("　");
        const int room = m_status->width() - metrics.horizontalAdvance(lead);
        line = lead + metrics.elidedText(ToQString(folder), Qt::ElideMiddle, std::max(room, 0));
    }
    m_status->setText(line);
}

void CTagFixDlg::OnRunFinished() {
    if (!m_run.IsRunning()) return;
    const CRunController::Ended ended = m_run.End(*this);
    m_progressTimer.stop();
    // The final counts stay until the next run.
    m_status->setText(QString::fromStdString(m_run.StatusText()));
    QApplication::restoreOverrideCursor();
    GetDlgItem(IDC_OK)->setEnabled(true);
    GetDlgItem(IDC_BROWSE)->setEnabled(true);
    if (m_okHadFocus && GetDlgItem(IDC_LOG)->hasFocus()) GetDlgItem(IDC_OK)->setFocus(Qt::OtherFocusReason);
    if (ended.box) MessageBox(*ended.box);
    // Asked again to end while the run was stopping: no box, and the dialog
    // ends as Exit ends it.
    if (ended.endAfterRun) OnCancel();
}

void CTagFixDlg::MessageBox(const BoxText& box) {
    MessageBox(QString::fromStdString(box.text), QString::fromStdString(box.caption), box.icon);
}

void CTagFixDlg::OnBnClickedCancel() {
    // During a run, Exit, Escape and the close box stop it after the file
    // in hand, and the window stays with its log and the counts; asked
    // again while that file is finished, the dialog ends once it is. With
    // no run going they end the dialog.
    switch (m_run.Cancel()) {
        case CRunController::CancelAction::EndNow: OnCancel(); return;
        case CRunController::CancelAction::Stopping:
        case CRunController::CancelAction::EndAfterRun: OnRunProgress(); return;
    }
}

void CTagFixDlg::OnCancel() {
    SaveSettings();
    QDialog::reject();
}

void CTagFixDlg::ApplyArguments(const std::vector<std::string>& folders) {
    std::string folder;
    const StartProblem problem = StartFolder(folders, folder);
    if (problem == StartProblem::None) {
        if (folders.empty()) return;
        m_strFolder = CString(folder);
        CDataExchange dx{false};
        DDX_Text(&dx, GetDlgItem(IDC_FOLDER), m_strFolder);
        return;
    }
    QString text;
    switch (problem) {
        case StartProblem::SeveralArguments:
            text = QString::fromUtf8(Tr(kTextSeveralArguments)).arg(folders.size());
            break;
        case StartProblem::NoSuchFolder: text = QString::fromUtf8(Tr(kTextNoSuchFolderGiven)).arg(ToQString(folders[0])); break;
        case StartProblem::NotAFolder: text = QString::fromUtf8(Tr(kTextNotAFolderGiven)).arg(ToQString(folders[0])); break;
        case StartProblem::None: break;
    }
    // Over the window, once it is up: the field stays as it was.
    QTimer::singleShot(0, this, [this, text] {
        MessageBox(text, QString::fromUtf8(Tr(kCaptionError)), BoxIcon::Warning);
    });
}

std::unique_ptr<QSettings> OpenUserSettings() {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("tagfix"),
                                       QStringLiteral("tagfix"));
}

namespace {
const QString kFolderKey = QStringLiteral("dialog/folder");
const QString kSubfoldersKey = QStringLiteral("dialog/includeSubfolders");
}  // namespace

void CTagFixDlg::RememberIn(std::unique_ptr<QSettings> settings) {
    m_settings = std::move(settings);
    if (!m_settings) return;
    static_cast<QLineEdit*>(GetDlgItem(IDC_FOLDER))->setText(m_settings->value(kFolderKey).toString());
    m_chkSubfolders.GetButton()->setChecked(m_settings->value(kSubfoldersKey, false).toBool());
}

void CTagFixDlg::SaveSettings() {
    if (!m_settings) return;
    m_settings->setValue(kFolderKey, static_cast<QLineEdit*>(GetDlgItem(IDC_FOLDER))->text());
    m_settings->setValue(kSubfoldersKey, m_chkSubfolders.GetCheck() == CButton::kChecked);
    m_settings->sync();
}

namespace {

// The one local folder a drag carries, or "".
QString DraggedFolder(const QMimeData* data) {
    if (!data || !data->hasUrls() || data->urls().size() != 1) return QString();
    const QUrl url = data->urls().front();
    if (!url.isLocalFile()) return QString();
    const QString path = url.toLocalFile();
    return QFileInfo(path).isDir() ? path : QString();
}

}  // namespace

void CTagFixDlg::dragEnterEvent(QDragEnterEvent* event) {
    if (!m_run.IsRunning() && !DraggedFolder(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void CTagFixDlg::dropEvent(QDropEvent* event) {
    const QString folder = DraggedFolder(event->mimeData());
    if (m_run.IsRunning() || folder.isEmpty()) return;
    static_cast<QLineEdit*>(GetDlgItem(IDC_FOLDER))->setText(folder);
    event->acceptProposedAction();
}

void CTagFixDlg::reject() { OnBnClickedCancel(); }

void CTagFixDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    const int dx = std::max(0, width() - m_templateSize.width());
    const int dy = std::max(0, height() - m_templateSize.height());
    for (const Placed& placed : m_layout) {
        int x = placed.base.x(), y = placed.base.y(), cx = placed.base.width(), cy = placed.base.height();
        FollowResize(placed.anchor, dx, dy, x, y, cx, cy);
        placed.widget->setGeometry(x, y, cx, cy);
    }
}

void CTagFixDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous()) return;
    CentreOnScreen();
    // A window manager decorates the window after it is mapped, and the
    // frame's size is not known before: the window is centred again, with
    // the frame it really got, for a moment after it is shown, unless it
    // was moved meanwhile.
    m_placeTicks = 0;
    m_placeTimer.start();
}

void CTagFixDlg::CentreOnScreen() {
    const QScreen* where = screen();
    if (!where) return;
    const QRect frame = frameGeometry();
    const QRect area = where->availableGeometry();
    const QPoint topLeft = area.center() - (frame.center() - frame.topLeft());
    if (frame.topLeft() != topLeft) move(topLeft);
    m_placedFrame = frame.size();
    m_placedAt = topLeft;
}

void CTagFixDlg::KeepCentred() {
    if (++m_placeTicks > 20 || !isVisible()) {
        m_placeTimer.stop();
        return;
    }
    const QRect frame = frameGeometry();
    if (frame.size() != m_placedFrame) {
        CentreOnScreen();
    } else if (frame.topLeft() != m_placedAt) {
        m_placeTimer.stop();  // moved by the user: left where it is
    }
}

void CTagFixDlg::OnBnClickedBrowse() {
    // The picker opens at the folder in the field where there is one. A
    // cancelled picker leaves the field as it was: what the user typed
    // there is kept.
    UpdateData(true);
    const CString chosen = BrowseForFolder(m_shell, this, m_strFolder);
    if (chosen.IsEmpty()) return;
    m_strFolder = chosen;
    UpdateData(false);
}

CString BrowseForFolder(IDialogShell& shell, QWidget* owner, const CString& start) {
    QString where = ToQString(ExpandFolderText(start));
    if (!where.isEmpty() && !QFileInfo(where).isDir()) where.clear();
    return FromQString(shell.GetExistingDirectory(owner, QString::fromUtf8(Tr(kBrowseTitle)), where));
}
