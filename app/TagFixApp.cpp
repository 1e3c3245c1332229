#include "TagFixApp.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>

#include "Resource.h"
#include "TagFixDlg.h"


void SetApplicationIdentity() {
    QApplication::setApplicationName(QStringLiteral("tagfix"));
    // No application display name: Qt would append it to every window's
    // title ("完了 — Kavio…"), where the boxes must read "完了" and "エラー".
    QApplication::setApplicationVersion(QString::fromUtf8(kTagFixVersion));
    // Ties the windows to the desktop entry (its icon and name on Wayland docks).
    QGuiApplication::setDesktopFileName(QStringLiteral("invalid.tagfix.tagfix"));
    QIcon icon;
    for (std::size_t i = 0; i < kMainFrameIconCount; ++i) icon.addFile(QString::fromUtf8(kMainFrameIcons[i]));
    QApplication::setWindowIcon(icon);
}

bool LoadQtTranslations(const QLocale& locale) {
    // Owned by the application: installed translators must outlive their use.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

bool CTagFixApp::InitInstance() {
    SetApplicationIdentity();
    LoadQtTranslations(QLocale::system());
    CTagFixDlg dlg;
    // The last folder and check box, unless the command line names a folder.
    dlg.RememberIn(OpenUserSettings());
    dlg.ApplyArguments(m_startFolders);
    dlg.DoModal();
    return false;
}
