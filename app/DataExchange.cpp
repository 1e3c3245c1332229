#include "DataExchange.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

#include <string>

#include "TextConvert.h"


namespace {

// The bytes last exchanged with a log box, kept beside it, so that a refresh
// after the log grew appends the new lines alone: neither the box's text
// nor a copy of the log is made anew, and a long run's refreshes cost what
// they add.
class ShownText final : public QObject {
public:
    explicit ShownText(QObject* parent) : QObject(parent) { setObjectName(QStringLiteral("tagfixShownText")); }
    std::string bytes;
    int revision = -1;  // the document's revision that holds them
};

ShownText& ShownOf(QPlainTextEdit* edit) {
    auto* shown = static_cast<ShownText*>(
        edit->findChild<QObject*>(QStringLiteral("tagfixShownText"), Qt::FindDirectChildrenOnly));
    return shown ? *shown : *new ShownText(edit);
}

void ShowInLogBox(QPlainTextEdit* edit, const CString& value) {
    std::string& shown = ShownOf(edit).bytes;
    const std::string& text = value.str();
    if (text == shown) return;
    const bool grew = !shown.empty() && text.size() > shown.size() && text.compare(0, shown.size(), shown) == 0;
    if (grew) {
        QTextCursor cursor(edit->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(ToQString(text.substr(shown.size())));
        shown.append(text, shown.size(), std::string::npos);
    } else {
        edit->setPlainText(ToQString(value));
        shown = text;
    }
    ShownOf(edit).revision = edit->document()->revision();
    // Keep the newest line in view.
    edit->moveCursor(QTextCursor::End);
    edit->ensureCursorVisible();
}

}  // namespace

int CButton::GetCheck() const { return m_pButton && m_pButton->isChecked() ? kChecked : kUnchecked; }

void DDX_Text(CDataExchange* pDX, QWidget* control, CString& value) {
    if (auto* line = qobject_cast<QLineEdit*>(control)) {
        if (pDX->m_bSaveAndValidate) {
            value = FromQString(line->text());
        } else {
            const QString text = ToQString(value);
            if (line->text() != text) line->setText(text);
        }
    } else if (auto* log = qobject_cast<QPlainTextEdit*>(control)) {
        if (pDX->m_bSaveAndValidate) {
            // The box is read-only: while its document is as the last
            // exchange left it, its text is the bytes shown, and a log of
            // 100,000 lines is not converted back at every run's start.
            ShownText& shown = ShownOf(log);
            if (shown.revision == log->document()->revision()) {
                value = CString(shown.bytes);
            } else {
                value = FromQString(log->toPlainText());
                shown.bytes = value.str();
                shown.revision = log->document()->revision();
            }
        } else {
            ShowInLogBox(log, value);
        }
    }
}

void DDX_Control(CDataExchange* /*pDX*/, QWidget* control, CButton& button) {
    if (!button.IsBound()) button.Attach(qobject_cast<QAbstractButton*>(control));
}
