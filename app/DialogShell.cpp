#include "DialogShell.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

#include "Resource.h"


namespace {

QMessageBox::Icon IconFor(BoxIcon icon) {
    switch (icon) {
    case BoxIcon::Error: return QMessageBox::Critical;
    case BoxIcon::Warning: return QMessageBox::Warning;
    case BoxIcon::Information: return QMessageBox::Information;
    }
    return QMessageBox::NoIcon;
}

class CDesktopShell final : public IDialogShell {
public:
    void MessageBox(QWidget* owner, const QString& text, const QString& caption, BoxIcon icon) override {
        CreateMessageBox(owner, text, caption, icon)->exec();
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
                                              BoxIcon icon) {
    auto box = std::make_unique<QMessageBox>(IconFor(icon), caption, text, QMessageBox::Ok, owner);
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
