// Renders the main dialog with sample contents into a PNG, with a plain
// title bar drawn above it (a grab holds the client area only):
//   QT_QPA_PLATFORM=offscreen tagfix-screenshot docs/screenshot.png
#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <cstdio>

#include "DialogShell.h"
#include "Resource.h"
#include "TagFixApp.h"
#include "TagFixDlg.h"

namespace {

// Stands in for the user: a message box returns IDOK at once and a folder prompt returns an empty
// string, so no modal window can block the run.
class SilentShell final : public IDialogShell {
public:
    int MessageBox(QWidget*, const QString&, const QString&, unsigned) override { return IDOK; }
    QString GetExistingDirectory(QWidget*, const QString&) override { return QString(); }
};

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, whose constructor picks the platform plugin; a value already
    // set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Checked after QApplication has removed the Qt options it recognises from argc, so only the
    // output path should remain.
    if (argc != 2) {
        std::fprintf(stderr, "usage: tagfix-screenshot OUT.png\n");
        return 2;
    }
    SetApplicationIdentity();
    // Declared before the dialog, which holds a pointer to it, so it is destroyed after it.
    SilentShell shell;
    CTagFixDlg dlg(nullptr, &shell);
    dlg.m_strFolder = "/home/user/音楽";
    for (const char* path : {"/home/user/音楽/01 夜明けの歌.mp3", "/home/user/音楽/02 Blue Sky.mp3",
                             "/home/user/音楽/ライブ/03 アンコール.mp3"})
        dlg.AppendLog(path);
    dlg.UpdateData(FALSE);
    static_cast<QCheckBox*>(dlg.GetDlgItem(IDC_SUBFOLDERS))->setChecked(true);
    dlg.show();
    // Lets the events queued by show() run before the grab.
    QApplication::processEvents();
    const QPixmap client = dlg.grab();

    const QFontMetrics metrics(dlg.font());
    // With a font height of 16 the bar is 28 and the icon 20, leaving 4 pixels above and below it.
    const int bar = metrics.height() + 12;
    // The extra pixels leave a one-pixel grey border around the title bar and client area.
    QImage shot(client.width() + 2, client.height() + bar + 1, QImage::Format_RGB32);
    shot.fill(QColor(0x5a, 0x5a, 0x5a));
    QPainter painter(&shot);
    painter.fillRect(1, 1, client.width(), bar - 1, QColor(0x2b, 0x57, 0x9a));
    const int iconSize = bar - 8;
    painter.drawPixmap(6, 4, dlg.windowIcon().pixmap(iconSize, iconSize));
    painter.setFont(dlg.font());
    painter.setPen(Qt::white);
    painter.drawText(QRect(12 + iconSize, 1, client.width() - 40, bar - 1), Qt::AlignVCenter | Qt::AlignLeft,
                     dlg.windowTitle());
    painter.drawText(QRect(client.width() - 24, 1, 20, bar - 1), Qt::AlignCenter, QStringLiteral("✕"));
    painter.drawPixmap(1, bar, client);
    painter.end();
    // QImage picks the format from the file suffix, so an unknown suffix also ends here with exit
    // code 1.
    if (!shot.save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "tagfix-screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
