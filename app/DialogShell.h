// The dialog's ways out to the desktop: message boxes and the folder picker.
// The dialog reaches them only through this interface, so that a test puts
// a recorder in their place (a real modal box would wait for a click).
#pragma once

#include <QMessageBox>
#include <QString>

#include <memory>

#include "BoxText.h"

class QWidget;

class IDialogShell {
public:
    virtual ~IDialogShell() = default;
    // A modal message box owned by owner, with one OK button and the icon;
    // returns when the user has closed it.
    virtual void MessageBox(QWidget* owner, const QString& text, const QString& caption, BoxIcon icon) = 0;
    // The desktop's folder picker, opened at start (a folder; where empty,
    // the desktop folder or the home folder): the chosen folder, or "" when
    // cancelled.
    virtual QString GetExistingDirectory(QWidget* owner, const QString& title, const QString& start) = 0;
};

// The real one: QMessageBox and QFileDialog::getExistingDirectory.
IDialogShell& DesktopShell();

// The box the desktop shell shows: text, caption, the icon, OK.
std::unique_ptr<QMessageBox> CreateMessageBox(QWidget* owner, const QString& text, const QString& caption,
                                              BoxIcon icon);
