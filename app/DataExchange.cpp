#include "DataExchange.h"

#include <QAbstractButton>
#include <QByteArray>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QVariant>

#include "TextConvert.h"

namespace {

// The bytes last exchanged with a log box, kept on the widget.
constexpr char kShownProperty[] = "tagfixShownText";

void StoreShown(QPlainTextEdit* edit, const CString& value) {
    edit->setProperty(kShownProperty, QByteArray(value.GetString(), value.GetLength()));
}

void ShowInLogBox(QPlainTextEdit* edit, const CString& value) {
    const QByteArray shown = edit->property(kShownProperty).toByteArray();
    const std::string& text = value.str();
    const bool grew = !shown.isEmpty() && text.size() > static_cast<std::size_t>(shown.size()) &&
                      text.compare(0, static_cast<std::size_t>(shown.size()), shown.constData(),
                                   static_cast<std::size_t>(shown.size())) == 0;
    if (grew) {
        QTextCursor cursor(edit->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(ToQString(text.substr(static_cast<std::size_t>(shown.size()))));
    } else if (text.size() != static_cast<std::size_t>(shown.size()) || text != shown.toStdString()) {
        edit->setPlainText(ToQString(value));
    } else {
        return;
    }
    StoreShown(edit, value);
    // Keep the newest line in view.
    edit->moveCursor(QTextCursor::End);
    edit->ensureCursorVisible();
}

}  // namespace

int CButton::GetCheck() const { return m_pButton && m_pButton->isChecked() ? BST_CHECKED : BST_UNCHECKED; }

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
            value = FromQString(log->toPlainText());
            StoreShown(log, value);
        } else {
            ShowInLogBox(log, value);
        }
    }
}

void DDX_Control(CDataExchange* /*pDX*/, QWidget* control, CButton& button) {
    if (!button.IsBound()) button.Attach(qobject_cast<QAbstractButton*>(control));
}
