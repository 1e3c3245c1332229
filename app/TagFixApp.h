// The application object: sets up what the dialog needs of Qt, shows the
// main dialog modally, and ends the program when it closes.
#pragma once

#include <QLocale>

#include <string>
#include <vector>

#include "DataExchange.h"

class QCoreApplication;

class CTagFixApp {
public:
    CTagFixApp() = default;
    CTagFixApp(const CTagFixApp&) = delete;
    CTagFixApp& operator=(const CTagFixApp&) = delete;

    // Runs the whole program inside an existing QApplication; always false,
    // as no message loop of the application's own follows the dialog.
    bool InitInstance();

    // The command line's folder arguments, for the folder field.
    std::vector<std::string> m_startFolders;
};

// Names, version and icon of the application.
void SetApplicationIdentity();
// Qt's own strings (the picker's and the boxes' buttons) in the locale's
// language; true when a translation was installed.
bool LoadQtTranslations(const QLocale& locale);
