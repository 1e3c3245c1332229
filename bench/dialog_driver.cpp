// The dialog as the benchmark's contender: the real CTagFixDlg, driven as a
// user drives it (the folder typed into the field, the subfolder box ticked,
// OK clicked), timed from the click to the box that ends the run.
//   bench_dialog [--log-lines N] [--time-file PATH] FOLDER
// The lines the run added to the log go to standard output, one path a
// line, for the benchmark's check; the run's seconds to PATH (or standard
// error). --log-lines fills the log with N lines first, as earlier runs
// would have, to show whether the time per file grows with the log.
// Under Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise
// (xcb under Xvfb works too).
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DialogShell.h"
#include "Resource.h"
#include "TagFixApp.h"
#include "TagFixDlg.h"


namespace {

// Ends the wait when the run's box comes up; the box itself is not shown.
class BoxWaiter final : public IDialogShell {
public:
    void MessageBox(QWidget*, const QString& text, const QString& caption, BoxIcon) override {
        this->text = text;
        this->caption = caption;
        loop.quit();
    }
    QString GetExistingDirectory(QWidget*, const QString&, const QString&) override { return QString(); }
    QEventLoop loop;
    QString text;
    QString caption;
};

int Usage() {
    std::fprintf(stderr, "usage: bench_dialog [--log-lines N] [--time-file PATH] FOLDER\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    long logLines = 0;
    const char* timeFile = nullptr;
    const char* folder = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--log-lines") == 0 && i + 1 < argc) {
            logLines = std::strtol(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--time-file") == 0 && i + 1 < argc) {
            timeFile = argv[++i];
        } else if (!folder && argv[i][0] != '-') {
            folder = argv[i];
        } else {
            return Usage();
        }
    }
    if (!folder) return Usage();

    SetApplicationIdentity();
    BoxWaiter shell;
    CTagFixDlg dlg(nullptr, &shell);
    for (long i = 0; i < logLines; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "/home/user/Music/earlier run/%06ld.mp3", i);
        dlg.AppendLog(line);
    }
    dlg.Refresh();
    const std::size_t before = dlg.m_strLog.GetLength();
    dlg.show();
    if (!QTest::qWaitForWindowExposed(&dlg)) {
        std::fprintf(stderr, "bench_dialog: the window was not shown\n");
        return 1;
    }
    auto* field = static_cast<QLineEdit*>(dlg.GetDlgItem(IDC_FOLDER));
    field->setFocus();
    QTest::keyClicks(field, QString::fromLocal8Bit(folder));
    QTest::mouseClick(static_cast<QCheckBox*>(dlg.GetDlgItem(IDC_SUBFOLDERS)), Qt::LeftButton);

    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(static_cast<QPushButton*>(dlg.GetDlgItem(IDC_OK)), Qt::LeftButton);
    if (shell.caption.isEmpty()) shell.loop.exec();
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;

    // What the run added, as the box shows it.
    dlg.UpdateData(true);
    const std::string log = dlg.m_strLog.str();
    std::fwrite(log.data() + before, 1, log.size() - before, stdout);
    std::FILE* out = timeFile ? std::fopen(timeFile, "w") : stderr;
    if (!out) return 1;
    std::fprintf(out, "%.6f\n", seconds);
    if (timeFile) std::fclose(out);
    if (shell.text != QString::fromUtf8(Tr(kTextDone))) {
        std::fprintf(stderr, "bench_dialog: the run ended with \"%s\"\n", shell.text.toUtf8().constData());
        return 1;
    }
    return 0;
}
