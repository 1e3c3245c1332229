// The dialog's ways out to the desktop: message boxes and the folder picker.
// The dialog reaches them only through this interface, so that a test puts
// a recorder in their place (a real modal box would wait for a click).
#pragma once

#include <QMessageBox>
#include <QString>

#include <memory>

#include "WinNames.h"

class QWidget;

class IDialogShell {
public:
    virtual ~IDialogShell() = default;
    // A modal message box owned by owner, with one OK button; returns IDOK.
    // type: the MB_ values of winapi.
    virtual int MessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned type) = 0;
    // The desktop's folder picker, opened at start (a folder; where empty,
    // the desktop folder or the home folder): the chosen folder, or "" when
    // cancelled.
    virtual QString GetExistingDirectory(QWidget* owner, const QString& title, const QString& start) = 0;
};

// The real one: QMessageBox and QFileDialog::getExistingDirectory.
IDialogShell& DesktopShell();

// The box the desktop shell shows for a type: text, caption, its icon, OK.
std::unique_ptr<QMessageBox> CreateMessageBox(QWidget* owner, const QString& text, const QString& caption,
                                              unsigned type);
