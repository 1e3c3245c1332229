#include "DialogShell.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

#include "Resource.h"

using namespace winapi;

namespace {

QMessageBox::Icon IconFor(unsigned type) {
    switch (type & 0xF0) {
    case MB_ICONHAND: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

class CDesktopShell final : public IDialogShell {
public:
    int MessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned type) override {
        CreateMessageBox(owner, text, caption, type)->exec();
        return IDOK;
    }

    QString GetExistingDirectory(QWidget* owner, const QString& title, const QString& start) override {
        // Without a folder to start at, the desktop folder where there is
        // one (where the Windows picker starts), else the home folder.
        QString where = start;
        if (where.isEmpty()) where = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        if (where.isEmpty() || !QDir(where).exists()) where = QDir::homePath();
        return QFileDialog::getExistingDirectory(owner, title, where, QFileDialog::ShowDirsOnly);
    }
};

}  // namespace

std::unique_ptr<QMessageBox> CreateMessageBox(QWidget* owner, const QString& text, const QString& caption,
                                              unsigned type) {
    auto box = std::make_unique<QMessageBox>(IconFor(type), caption, text, QMessageBox::Ok, owner);
    box->setObjectName(QStringLiteral("MessageBox"));
    // A Windows box speaks in its dialog's font, and its buttons carry text
    // alone (some Qt styles give an OK button an icon).
    if (owner) box->setFont(owner->font());
    for (QAbstractButton* button : box->buttons()) button->setIcon(QIcon());
    return box;
}

IDialogShell& DesktopShell() {
    static CDesktopShell shell;
    return shell;
}
