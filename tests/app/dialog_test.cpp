// The main dialog on real Qt widgets (offscreen platform), driven by keys
// and clicks as a user drives it; message boxes and the picker recorded.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QMimeData>
#include <QUrl>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QSettings>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QScrollBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <qpa/qplatformwindow.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "CommandLine.h"
#include "DialogShell.h"
#include "FolderText.h"
#include "Resource.h"
#include "TagFixApp.h"
#include "TagFixDlg.h"
#include "TextConvert.h"
#include "platform/CodePage.h"
#include "platform/File.h"
#include "RunController.h"
#include "platform/FileException.h"
#include "repair/Journal.h"
#include "repair/Repair.h"
#include "support/RecordingOwner.h"
#include "support/TestSupport.h"


// Failures print the text, not its UTF-16 code units.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

const QString kNoPath = QStringLiteral("パスが入力されていません");
const QString kNoFolder = QStringLiteral("フォルダが存在しません");
const QString kNotAFolder = QStringLiteral("フォルダではありません");
const QString kDone = QStringLiteral("編集が完了しました");
const QString kError = QStringLiteral("エラー");
const QString kDoneCaption = QStringLiteral("完了");
// Behind the summary of a run that changed files.
const QString kUndo = QStringLiteral("（元に戻すには tagfix-cli undo --last）");

struct Box {
    QString text;
    QString caption;
    BoxIcon icon;
    QWidget* owner;
    QString logShown;  // the log box's text when the box came up
};

class RecordingShell final : public IDialogShell {
public:
    void MessageBox(QWidget* owner, const QString& text, const QString& caption, BoxIcon icon) override {
        auto* log = owner ? owner->findChild<QPlainTextEdit*>(QStringLiteral("IDC_LOG")) : nullptr;
        boxes.push_back({text, caption, icon, owner, log ? log->toPlainText() : QString()});
    }
    QString GetExistingDirectory(QWidget* /*owner*/, const QString& title, const QString& start) override {
        ++pickerCalls;
        pickerTitle = title;
        pickerStart = start;
        return answer;
    }
    std::vector<Box> boxes;
    int pickerCalls = 0;
    QString pickerTitle;
    QString pickerStart;
    QString answer;
};


// A version 2.3 file whose first frame is "TDRC", and a 2.4 one.
Bytes V23File() { return Tag(3, Frame("TDRC", kYear), 10) + AudioFrames(2); }
Bytes V24File() { return Tag(4, Frame("TDRC", kYear, SizeForm::Syncsafe), 10) + AudioFrames(2); }

std::string IdAt10(const std::string& path) {
    const Bytes b = ReadFile(path);
    return b.size() < 14 ? std::string() : std::string(b.begin() + 10, b.begin() + 14);
}

class Dialog : public ::testing::Test {
public:
    void SetUp() override { Open(); }

    void Open() {
        shell = RecordingShell();
        dlg = std::make_unique<CTagFixDlg>(nullptr, &shell);
        dlg->show();
        dlg->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    }

    template <class T>
    T* Control(const char* name) const {
        T* widget = dlg->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QLineEdit* Folder() const { return Control<QLineEdit>("IDC_FOLDER"); }
    QPlainTextEdit* Log() const { return Control<QPlainTextEdit>("IDC_LOG"); }
    QCheckBox* Subfolders() const { return Control<QCheckBox>("IDC_SUBFOLDERS"); }

    // A key as the user presses it: to whichever widget has the focus.
    void Press(Qt::Key key) {
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target ? target : dlg.get(), key);
    }
    void Focus(QWidget* widget) {
        widget->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), widget);
    }
    // Types a folder into the field and runs with Enter, to its end.
    void RunOver(const std::string& folder) {
        Folder()->clear();
        Focus(Folder());
        QTest::keyClicks(Folder(), QString::fromStdString(folder));
        Press(Qt::Key_Return);
        WaitForRunEnd();
    }
    // The run goes on on a worker while the event loop spins.
    void WaitForRunEnd() {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg->IsRunning(); }, 20000)) << "the run did not end";
    }

    RecordingShell shell;
    std::unique_ptr<CTagFixDlg> dlg;
};

}  // namespace

// The focus starts in the folder field, so that a path can be typed at
// once; Tab goes on in the template's order.
TEST_F(Dialog, StartsEmptyUncheckedWithTheFocusInTheFieldAndTabsInTemplateOrder) {
    EXPECT_EQ(Folder()->text(), QString());
    EXPECT_EQ(Log()->toPlainText(), QString());
    EXPECT_FALSE(Subfolders()->isChecked());
    EXPECT_TRUE(Control<QPushButton>("IDOK")->isDefault());

    const char* order[] = {"IDC_FOLDER", "IDC_BROWSE", "IDC_SUBFOLDERS", "IDC_LOG",
                           "IDOK",       "IDCANCEL",   "IDC_FOLDER"};
    for (const char* name : order) {
        SCOPED_TRACE(name);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), QString::fromLatin1(name));
        Press(Qt::Key_Tab);
    }
    // Backwards from the OK button, the log box comes first.
    Focus(Control<QPushButton>("IDOK"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("IDC_LOG"));
}

// Enter runs OK unless the focus is on another push button, which then
// takes it: Browse opens the picker, Exit ends the dialog. OK never closes.
TEST_F(Dialog, EnterPressesTheDefaultButtonUnlessAnotherButtonHasTheFocus) {
    enum Effect { Run, Picker, Closed };
    const struct {
        const char* focus;
        Effect effect;
    } cases[] = {
        {"IDC_FOLDER", Run}, {"IDC_SUBFOLDERS", Run}, {"IDC_LOG", Run},
        {"IDOK", Run},       {"IDC_BROWSE", Picker},  {"IDCANCEL", Closed},
    };
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.focus) + (key == Qt::Key_Enter ? " keypad Enter" : " Return"));
            Open();
            Folder()->setText(QStringLiteral("/nonexistent/tagfix-folder"));
            shell.answer = QStringLiteral("/picked");
            Focus(Control<QWidget>(c.focus));
            Press(key);
            if (c.effect == Run) WaitForRunEnd();
            EXPECT_EQ(shell.pickerCalls, c.effect == Picker ? 1 : 0);
            ASSERT_EQ(shell.boxes.size(), c.effect == Run ? 1u : 0u);
            if (c.effect == Run) {
                EXPECT_EQ(shell.boxes[0].text, kNoFolder);
            }
            if (c.effect == Picker) {
                EXPECT_EQ(Folder()->text(), QStringLiteral("/picked"));
            }
            EXPECT_EQ(dlg->isVisible(), c.effect != Closed);
        }
    }
}

// Escape, the close box and Exit end the modal loop with IDC_CANCEL.
TEST_F(Dialog, EscapeCloseBoxAndExitEndTheDialog) {
    const struct {
        const char* name;
        std::function<void(Dialog&)> act;
    } cases[] = {
        {"Escape in the folder field", [](Dialog& t) { t.Focus(t.Folder()); t.Press(Qt::Key_Escape); }},
        {"Escape on OK", [](Dialog& t) { t.Focus(t.Control<QPushButton>("IDOK")); t.Press(Qt::Key_Escape); }},
        {"close box", [](Dialog& t) { t.dlg->close(); }},
        {"Exit clicked", [](Dialog& t) { QTest::mouseClick(t.Control<QPushButton>("IDCANCEL"), Qt::LeftButton); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        bool acted = false, stuck = false;
        QTimer::singleShot(0, dlg.get(), [&] {
            c.act(*this);
            acted = true;
        });
        // Only against a hang: the dialog must have ended long before.
        QTimer::singleShot(20000, dlg.get(), [&] {
            stuck = true;
            dlg->done(QDialog::Accepted);
        });
        EXPECT_EQ(dlg->DoModal(), IDC_CANCEL);
        EXPECT_TRUE(acted);
        EXPECT_FALSE(stuck);
        EXPECT_FALSE(dlg->isVisible());
        EXPECT_EQ(dlg->result(), QDialog::Rejected);
        EXPECT_TRUE(shell.boxes.empty());
    }
}

// Browse opens the picker at the folder in the field where that is one
// (read as a run reads it: "~" is the home folder); the answer replaces the
// field, and a cancelled picker leaves it as it was, typed text and all.
// The check box and the log stay.
TEST_F(Dialog, BrowseStartsAtTheFieldsFolderAndCancelKeepsTheField) {
    TempDir home;
    MakeDirs(home / "Music");
    WriteFile(home / "a.mp3", Bytes{});
    struct Restore {
        std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
        ~Restore() { setenv("HOME", home.c_str(), 1); }
    } restore;
    setenv("HOME", home.path().c_str(), 1);
    const struct {
        const char* picked;  // picked with Browse before, or null
        std::string typed;
        const char* answer;
        std::string field;
        std::string start;  // where the picker opens; "" for its own default
    } cases[] = {
        {nullptr, "", "", "", ""},
        {nullptr, "/nonexistent/typed", "", "/nonexistent/typed", ""},
        {nullptr, home / "Music", "", home / "Music", home / "Music"},
        {nullptr, "~/Music", "", "~/Music", home / "Music"},
        {nullptr, home / "a.mp3", "", home / "a.mp3", ""},  // a file is no folder to open at
        {"/picked/before", "", "", "/picked/before", ""},
        {"/picked/before", "/more", "", "/picked/before/more", ""},
        {nullptr, "/nonexistent/typed", "/chosen/フォルダ", "/chosen/フォルダ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.picked ? c.picked : "-") + " / " + c.typed + " / " + c.answer);
        Open();
        dlg->AppendLog("/earlier/run.mp3");
        dlg->Refresh();
        QTest::mouseClick(Subfolders(), Qt::LeftButton);
        ASSERT_TRUE(Subfolders()->isChecked());
        if (c.picked) {
            shell.answer = QString::fromUtf8(c.picked);
            QTest::mouseClick(Control<QPushButton>("IDC_BROWSE"), Qt::LeftButton);
            ASSERT_EQ(Folder()->text(), QString::fromUtf8(c.picked));
            shell.pickerCalls = 0;
        }
        Focus(Folder());
        Folder()->end(false);
        QTest::keyClicks(Folder(), QString::fromStdString(c.typed));
        shell.answer = QString::fromUtf8(c.answer);
        QTest::mouseClick(Control<QPushButton>("IDC_BROWSE"), Qt::LeftButton);
        EXPECT_EQ(shell.pickerCalls, 1);
        EXPECT_EQ(shell.pickerTitle, QStringLiteral("修正するMP3ファイルのあるフォルダを選択してください"));
        EXPECT_EQ(shell.pickerStart, QString::fromStdString(c.start));
        EXPECT_EQ(Folder()->text(), QString::fromStdString(c.field));
        EXPECT_TRUE(Subfolders()->isChecked());
        EXPECT_EQ(Log()->toPlainText(), QStringLiteral("/earlier/run.mp3\n"));
        EXPECT_TRUE(shell.boxes.empty());
    }
}

TEST_F(Dialog, TheThreeOutcomesWithTheirTextsCaptionsAndIcons) {
    TempDir empty, other;
    WriteFile(other / "track.mp3", V23File());
    const struct {
        const char* name;
        std::string folder;
        QString text;
        QString caption;
        BoxIcon icon;
        QMessageBox::Icon shown;
        QString summary;  // the line the run adds to the log
    } cases[] = {
        {"no path", "", kNoPath, kError, BoxIcon::Warning, QMessageBox::Warning, ""},
        {"a blank is a path", " ", kNoFolder, kError, BoxIcon::Warning, QMessageBox::Warning, ""},
        {"no folder", empty / "missing", kNoFolder, kError, BoxIcon::Warning, QMessageBox::Warning, ""},
        // The folder text names a folder, never a pattern.
        {"a pattern is no folder", empty / "*.*", kNoFolder, kError, BoxIcon::Warning, QMessageBox::Warning, ""},
        {"a wildcard is no folder", empty / "*", kNoFolder, kError, BoxIcon::Warning, QMessageBox::Warning, ""},
        {"a file named as the folder", other / "track.mp3", kNotAFolder, kError, BoxIcon::Warning, QMessageBox::Warning, ""},
        {"done", empty.path(), kDone, kDoneCaption, BoxIcon::Information, QMessageBox::Information,
         QStringLiteral("完了: 0 ファイルを確認、0 ファイルを修正、0 ファイルは修正できませんでした\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        dlg->AppendLog("/earlier/run.mp3");
        dlg->Refresh();
        QTest::mouseClick(Subfolders(), Qt::LeftButton);
        Folder()->setText(QString::fromStdString(c.folder));
        QTest::mouseClick(Control<QPushButton>("IDOK"), Qt::LeftButton);
        WaitForRunEnd();
        ASSERT_EQ(shell.boxes.size(), 1u);
        EXPECT_EQ(shell.boxes[0].text, c.text);
        EXPECT_EQ(shell.boxes[0].caption, c.caption);
        EXPECT_EQ(shell.boxes[0].icon, c.icon);
        EXPECT_EQ(shell.boxes[0].owner, dlg.get());
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_EQ(Log()->toPlainText(), QStringLiteral("/earlier/run.mp3\n") + c.summary);
        EXPECT_TRUE(Subfolders()->isChecked());

        // What the desktop shows for that box.
        auto box = CreateMessageBox(dlg.get(), c.text, c.caption, c.icon);
        EXPECT_EQ(box->icon(), c.shown);
        EXPECT_EQ(box->text(), c.text);
        EXPECT_EQ(box->windowTitle(), c.caption);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    }
    EXPECT_EQ(CreateMessageBox(nullptr, kError, kError, BoxIcon::Error)->icon(), QMessageBox::Critical);
}

// The same dialog on a system that is not Japanese: its texts come from the
// catalogue's message ids, in English, all of them. Run by the test
// app_tests.english, in the C locale; the Japanese run passes it by.
class DialogInEnglish : public Dialog {
public:
    void SetUp() override {
        if (QString::fromUtf8(Tr(kCaptionError)) != QStringLiteral("Error"))
            GTEST_SKIP() << "the messages are not English here (app_tests.english runs this)";
        Dialog::SetUp();
    }
};

TEST_F(DialogInEnglish, TitleLabelsAndButtonsSpeakEnglish) {
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Kavio MP3 Player ID3 Tag Repair Tool"));
    EXPECT_EQ(Control<QPushButton>("IDOK")->text(), QStringLiteral("OK"));
    EXPECT_EQ(Control<QPushButton>("IDCANCEL")->text(), QStringLiteral("Exit"));
    EXPECT_EQ(Control<QPushButton>("IDC_BROWSE")->text(), QStringLiteral("Browse"));
    EXPECT_EQ(Control<QLabel>("IDC_STATIC")->text(), QStringLiteral("Folder"));
    EXPECT_EQ(Subfolders()->text(), QStringLiteral("Include subfolders too"));
    EXPECT_EQ(QString::fromUtf8(Tr(kBrowseTitle)),
              QStringLiteral("Please choose the folder that holds the MP3 files to repair"));
    // The log's summary line after a run.
    TempDir empty;
    Folder()->setText(QString::fromStdString(empty.path()));
    QTest::mouseClick(Control<QPushButton>("IDOK"), Qt::LeftButton);
    WaitForRunEnd();
    EXPECT_EQ(Log()->toPlainText(), QStringLiteral("Done: 0 files checked, 0 changed, 0 could not be changed\n"));
}

TEST_F(DialogInEnglish, BoxesSpeakEnglish) {
    TempDir empty, other;
    WriteFile(other / "track.mp3", V23File());
    const struct {
        std::string folder;
        const char* text;
        const char* caption;
    } cases[] = {
        {"", "No path has been entered", "Error"},
        {empty / "missing", "Folder does not exist", "Error"},
        {other / "track.mp3", "Not a folder", "Error"},
        {empty.path(), "Editing is complete", "Done"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        Open();
        Folder()->setText(QString::fromStdString(c.folder));
        QTest::mouseClick(Control<QPushButton>("IDOK"), Qt::LeftButton);
        WaitForRunEnd();
        ASSERT_EQ(shell.boxes.size(), 1u);
        EXPECT_EQ(shell.boxes[0].text, QString::fromUtf8(c.text));
        EXPECT_EQ(shell.boxes[0].caption, QString::fromUtf8(c.caption));
    }
}

// Over a real tree: the files change in place and are listed, run after
// run; the box is read only when OK is pressed.
TEST_F(Dialog, RunsOverARealTreeAndTheLogKeepsEveryRun) {
    TempDir tree;
    MakeDirs(tree / "sub");
    WriteFile(tree / "a.mp3", V23File());
    WriteFile(tree / "c.mp3", V24File());
    WriteFile(tree / "sub/b.MP3", V23File());
    const Bytes before = V23File();

    RunOver(tree.path());
    const QString first = QString::fromStdString(tree / "a.mp3") + QStringLiteral("\n") +
                          QStringLiteral("完了: 2 ファイルを確認、1 ファイルを修正、0 ファイルは修正できませんでした") + kUndo + QStringLiteral("\n");
    ASSERT_EQ(shell.boxes.size(), 1u);
    EXPECT_EQ(shell.boxes[0].text, kDone);
    EXPECT_EQ(shell.boxes[0].icon, BoxIcon::Information);
    EXPECT_EQ(shell.boxes[0].logShown, first);  // shown before the box came up
    EXPECT_EQ(Log()->toPlainText(), first);
    EXPECT_EQ(Control<QLabel>("IDC_STATUS")->text(), QStringLiteral("完了: 2 ファイルを確認、1 ファイルを修正"));
    EXPECT_EQ(IdAt10(tree / "a.mp3"), "TYER");
    EXPECT_EQ(IdAt10(tree / "sub/b.MP3"), "TDRC");
    EXPECT_EQ(ReadFile(tree / "c.mp3"), V24File());

    // Ticked now; the same folder again: only what is still to do is added.
    QTest::mouseClick(Subfolders(), Qt::LeftButton);
    Focus(Folder());
    Press(Qt::Key_Return);
    WaitForRunEnd();
    ASSERT_EQ(shell.boxes.size(), 2u);
    EXPECT_EQ(shell.boxes[1].text, kDone);
    EXPECT_EQ(Log()->toPlainText(),
              first + QString::fromStdString(tree / "sub/b.MP3") + QStringLiteral("\n") +
                  QStringLiteral("完了: 3 ファイルを確認、1 ファイルを修正、0 ファイルは修正できませんでした") + kUndo + QStringLiteral("\n"));
    Bytes expected = before;
    std::memcpy(expected.data() + 10, "TYER", 4);
    EXPECT_EQ(ReadFile(tree / "a.mp3"), expected);
    EXPECT_EQ(ReadFile(tree / "sub/b.MP3"), expected);
    EXPECT_EQ(ReadFile(tree / "c.mp3"), V24File());
}

// Files that needed the change and could not have it are said: a line each
// with its reason, a summary with the counts, the counts in the status line,
// and a warning box in place of the plain one.
TEST_F(Dialog, FilesLeftUnchangedAreLoggedWithTheirReasonAndEndInAWarning) {
    TempDir tree;
    WriteFile(tree / "a.mp3", V23File());
    WriteFile(tree / "b.mp3", V23File());
    WriteFile(tree / "c.mp3", V23File());
    WriteFile(tree / "d.mp3", V24File());
    MakeReadOnly(tree / "b.mp3");
    // Another program's lock, as flock(1) or a player holds it.
    const int held = ::open((tree / "c.mp3").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    struct Unlock {
        int fd;
        ~Unlock() { ::close(fd); }
    } unlock{held};

    RunOver(tree.path());
    const QString summary =
        QStringLiteral("完了: 4 ファイルを確認、1 ファイルを修正、2 ファイルは修正できませんでした");
    EXPECT_EQ(Log()->toPlainText(),
              QString::fromStdString(tree / "a.mp3") + QStringLiteral("\n") +
                  QStringLiteral("修正できませんでした（読み取り専用）: ") + QString::fromStdString(tree / "b.mp3") +
                  QStringLiteral("\n") + QStringLiteral("修正できませんでした（他のプログラムが使用中）: ") +
                  QString::fromStdString(tree / "c.mp3") + QStringLiteral("\n") + summary + kUndo + QStringLiteral("\n"));
    ASSERT_EQ(shell.boxes.size(), 1u);
    EXPECT_EQ(shell.boxes[0].caption, kDoneCaption);
    EXPECT_EQ(shell.boxes[0].text,
              QStringLiteral("編集が完了しました\n修正できなかったファイルが 2 件あります（ログを参照してください）"));
    EXPECT_EQ(shell.boxes[0].icon, BoxIcon::Warning);
    EXPECT_EQ(Control<QLabel>("IDC_STATUS")->text(), summary);
    EXPECT_EQ(IdAt10(tree / "b.mp3"), "TDRC");
    EXPECT_EQ(IdAt10(tree / "c.mp3"), "TDRC");

    // Once the lock is gone, a second run changes that file and ends plainly
    // only if nothing is left: the read-only file still is.
    ::close(unlock.fd);
    unlock.fd = -1;
    Focus(Folder());
    Press(Qt::Key_Return);
    WaitForRunEnd();
    ASSERT_EQ(shell.boxes.size(), 2u);
    EXPECT_EQ(shell.boxes[1].icon, BoxIcon::Warning);
    EXPECT_TRUE(shell.boxes[1].text.contains(QStringLiteral("修正できなかったファイルが 1 件あります")))
        << shell.boxes[1].text.toStdString();
    EXPECT_EQ(IdAt10(tree / "c.mp3"), "TYER");
}

// The reason each left-unchanged decision gives in the log, also under a
// Shift_JIS system code page, where the line is in that code page.
TEST(RunController, ALeftUnchangedLineSaysWhy) {
    const struct {
        FileDecision decision;
        const char* systemReason;
        const char* line;  // UTF-8
    } cases[] = {
        {FileDecision::ReadOnly, "", "修正できませんでした（読み取り専用）: /m/a.mp3"},
        {FileDecision::Locked, "", "修正できませんでした（他のプログラムが使用中）: /m/a.mp3"},
        {FileDecision::CannotOpen, "Permission denied", "修正できませんでした（開けません: Permission denied）: /m/a.mp3"},
        {FileDecision::CannotOpen, "", "修正できませんでした（開けません）: /m/a.mp3"},
        {FileDecision::CrcNotInPlace, "", "修正できませんでした（タグのCRCをその場で更新できません）: /m/a.mp3"},
        {FileDecision::ChangedDuringRun, "", "修正できませんでした（処理中に別のプログラムが変更しました）: /m/a.mp3"},
    };
    for (const char* codePage : {"UTF-8", "CP932"}) {
        CodePageScope scope(codePage);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(codePage) + " " + DecisionName(c.decision));
            ASSERT_TRUE(IsLeftUnchanged(c.decision));
            FileRepairResult result;
            result.path = "/m/a.mp3";
            result.decision = c.decision;
            result.systemReason = c.systemReason;
            EXPECT_EQ(LeftUnchangedLine(result).str(), ConvertCharset(c.line, "UTF-8", codePage));
        }
    }
}

// Every run that changed something leaves a journal in the user's state
// folder and says how to undo it; `tagfix-cli undo --last` puts the files
// back. A run that changed nothing leaves none and says nothing of undoing.
TEST_F(Dialog, EveryRunKeepsAJournalThatUndoLastReverts) {
    TempDir tree, empty;
    WriteFile(tree / "a.mp3", V23File());
    WriteFile(tree / "b.mp3", V23File());
    const std::size_t journals = ListRunJournals().size();

    RunOver(tree.path());
    EXPECT_TRUE(Log()->toPlainText().endsWith(
        QStringLiteral("完了: 2 ファイルを確認、2 ファイルを修正、0 ファイルは修正できませんでした"
                       "（元に戻すには tagfix-cli undo --last）\n")))
        << Log()->toPlainText().toStdString();
    ASSERT_EQ(ListRunJournals().size(), journals + 1);
    EXPECT_EQ(IdAt10(tree / "a.mp3"), "TYER");

    RunOver(empty.path());
    EXPECT_TRUE(Log()->toPlainText().endsWith(
        QStringLiteral("完了: 0 ファイルを確認、0 ファイルを修正、0 ファイルは修正できませんでした\n")));
    EXPECT_EQ(ListRunJournals().size(), journals + 1);

    const RunResult undo = RunCommand(Cli("undo --last"));
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(ReadFile(tree / "a.mp3"), V23File());
    EXPECT_EQ(ReadFile(tree / "b.mp3"), V23File());

    // No state folder to be had (a file stands in its place): the run goes
    // on, and the log says first that it cannot be undone so.
    struct Restore {
        std::string state = std::getenv("XDG_STATE_HOME");
        ~Restore() { setenv("XDG_STATE_HOME", state.c_str(), 1); }
    } restore;
    WriteFile(empty / "state", Bytes{});
    setenv("XDG_STATE_HOME", (empty / "state").c_str(), 1);
    Log()->clear();
    RunOver(tree.path());
    const QStringList lines = Log()->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("元に戻すためのジャーナルを作れません（"))) << lines[0].toStdString();
    EXPECT_EQ(lines[3], QStringLiteral("完了: 2 ファイルを確認、2 ファイルを修正、0 ファイルは修正できませんでした"));
    EXPECT_EQ(IdAt10(tree / "a.mp3"), "TYER");
}

// A name with control or bidirectional characters is one line of the log,
// in its order, written out as GNU ls quotes it; other names as they are.
TEST_F(Dialog, NamesWithControlCharactersAreOneEscapedLine) {
    TempDir tree;
    const struct {
        const char* name;
        const char* shown;  // behind the folder's path and "/"
    } cases[] = {
        {"a\nb.mp3", "a\\nb.mp3'"},
        {"esc\x1b[2J.mp3", "esc\\033[2J.mp3'"},
        {"x\xe2\x80\xae" "evil3pm.mp3", "x\\342\\200\\256evil3pm.mp3'"},  // U+202E, right-to-left override
        {"日本語.mp3", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        TempDir folder;
        WriteFile(folder / c.name, V23File());
        RunOver(folder.path());
        const QStringList lines = Log()->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2) << Log()->toPlainText().toStdString();
        const QString expected = c.shown ? QStringLiteral("$'") + QString::fromStdString(folder.path()) +
                                               QStringLiteral("/") + QString::fromUtf8(c.shown)
                                         : QString::fromStdString(folder / c.name);
        EXPECT_EQ(lines[0], expected);
        EXPECT_EQ(IdAt10(folder / c.name), "TYER");
    }
}

// A failure that ends a run: an error box naming the file and the system's
// reason, no "done" box, the log as it was and the run's counts, the file
// untouched.
TEST_F(Dialog, AFailureEndingARunShowsTheFileAndReasonAndKeepsTheLog) {
    TempDir first, second;
    WriteFile(first / "a.mp3", V23File());
    WriteFile(second / "b.mp3", V23File());
    RunOver(first.path());
    const QString log = QString::fromStdString(first / "a.mp3") + QStringLiteral("\n") +
                        QStringLiteral("完了: 1 ファイルを確認、1 ファイルを修正、0 ファイルは修正できませんでした") + kUndo + QStringLiteral("\n");
    ASSERT_EQ(Log()->toPlainText(), log);

    struct Reset {
        ~Reset() { CFile::InjectWriteFailure(0); }
    } reset;
    CFile::InjectWriteFailure(ENOSPC);
    RunOver(second.path());
    ASSERT_EQ(shell.boxes.size(), 2u);
    const Box& box = shell.boxes[1];
    EXPECT_EQ(box.caption, kError);
    EXPECT_EQ(box.icon, BoxIcon::Error);
    EXPECT_TRUE(box.text.contains(QString::fromStdString(second / "b.mp3"))) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << box.text.toStdString();
    const QString ended = QStringLiteral("エラーで終わりました: 0 ファイルを確認、0 ファイルを修正、0 ファイルは修正できませんでした");
    EXPECT_EQ(Log()->toPlainText(), log + ended + QStringLiteral("\n"));
    EXPECT_EQ(Control<QLabel>("IDC_STATUS")->text(), QStringLiteral("エラーで終わりました: 0 ファイルを確認、0 ファイルを修正"));
    EXPECT_EQ(ReadFile(second / "b.mp3"), V23File());
    EXPECT_TRUE(dlg->isVisible());
}

// The log holds the core's text in the system's code page and shows it as
// text, line after line; reading the box back gives the same bytes.
TEST_F(Dialog, LogShowsTextOfTheSystemCodePage) {
    struct Reset {
        ~Reset() { SetSystemCodePage(""); }
    } reset;
    SetSystemCodePage("CP932");
    const CString first("/\x89\xb9\x8a\x79/\x83\x65\x83\x58\x83\x67.mp3");  // /音楽/テスト.mp3
    const CString second("/\x89\xb9\x8a\x79/2.mp3");
    dlg->AppendLog(first);
    dlg->Refresh();
    EXPECT_EQ(Log()->toPlainText(), QStringLiteral("/音楽/テスト.mp3\n"));
    dlg->AppendLog(second);
    dlg->Refresh();
    EXPECT_EQ(Log()->toPlainText(), QStringLiteral("/音楽/テスト.mp3\n/音楽/2.mp3\n"));
    dlg->m_strLog = "";
    dlg->UpdateData(true);
    EXPECT_EQ(dlg->m_strLog, first + "\n" + second + "\n");
}

// Opens at the template's size (the least it takes), centred, with an icon
// and a maximise box, and a font that holds every character the dialog
// shows (no empty boxes in place of the Japanese).
TEST_F(Dialog, WindowOpensAtTheTemplateSizeCentredAndRendersEveryText) {
    EXPECT_EQ(dlg->size(), dlg->minimumSize());
    EXPECT_GT(dlg->maximumSize().width(), dlg->size().width());
    EXPECT_GT(dlg->maximumSize().height(), dlg->size().height());
    const QPoint centre = dlg->screen()->availableGeometry().center();
    EXPECT_LE((dlg->frameGeometry().center() - centre).manhattanLength(), 2);
    EXPECT_FALSE(dlg->windowIcon().isNull());
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Kavio MP3 Player ID3タグ修正ツール"));
    EXPECT_TRUE(dlg->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(dlg->windowFlags() & Qt::WindowMinimizeButtonHint);

    const QString family = QFontInfo(dlg->font()).family();
    EXPECT_TRUE(family == QStringLiteral("IPAPGothic") || family == QStringLiteral("IPA Pゴシック"))
        << family.toStdString();
    QStringList texts{dlg->windowTitle()};
    for (QAbstractButton* button : dlg->findChildren<QAbstractButton*>()) texts << button->text();
    for (QLabel* label : dlg->findChildren<QLabel*>()) texts << label->text();
    texts << QStringLiteral("パスが入力されていませんフォルダが存在しません編集が完了しましたエラー完了");
    const QFontMetrics metrics(dlg->font());
    for (const QString& text : texts)
        for (char32_t c : text.toUcs4())
            EXPECT_TRUE(metrics.inFontUcs4(c)) << text.toStdString() << " U+" << std::hex << unsigned(c);

    // No text cut off: labels and the check box fit their text, buttons too.
    for (QWidget* w : dlg->findChildren<QWidget*>()) {
        if (auto* button = qobject_cast<QPushButton*>(w)) {
            EXPECT_LT(metrics.horizontalAdvance(button->text()), button->width()) << button->text().toStdString();
        } else if (qobject_cast<QLabel*>(w) || qobject_cast<QCheckBox*>(w)) {
            EXPECT_LE(w->sizeHint().width(), w->width()) << w->objectName().toStdString();
        }
    }

    // Every control inside the client area, none on top of another.
    const QList<QWidget*> controls = dlg->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* a : controls) {
        SCOPED_TRACE(a->objectName().toStdString());
        EXPECT_TRUE(dlg->rect().contains(a->geometry()));
        for (QWidget* b : controls) {
            if (a != b) {
                EXPECT_FALSE(a->geometry().intersects(b->geometry())) << b->objectName().toStdString();
            }
        }
    }
}

// Made larger, the log takes the new room, the folder field and the status
// line stretch, 参照, OK and 終了 keep their places at the right, and the
// label and the check box stay; smaller than the template it does not go.
// A long line is read by scrolling sideways, not wrapped.
TEST_F(Dialog, ALargerWindowGivesTheRoomToTheLog) {
    const char* names[] = {"IDOK", "IDCANCEL", "IDC_STATIC", "IDC_FOLDER", "IDC_BROWSE",
                           "IDC_SUBFOLDERS", "IDC_LOG", "IDC_STATUS"};
    std::map<std::string, QRect> before;
    for (const char* name : names) before[name] = Control<QWidget>(name)->geometry();
    const QSize opened = dlg->size();
    const int dx = 300, dy = 200;
    dlg->resize(opened + QSize(dx, dy));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->size() == opened + QSize(dx, dy); }, 5000));
    const struct {
        const char* name;
        int x, y, width, height;  // what each gains
    } cases[] = {
        {"IDOK", dx, 0, 0, 0},      {"IDCANCEL", dx, 0, 0, 0},   {"IDC_BROWSE", dx, 0, 0, 0},
        {"IDC_FOLDER", 0, 0, dx, 0}, {"IDC_STATIC", 0, 0, 0, 0}, {"IDC_SUBFOLDERS", 0, 0, 0, 0},
        {"IDC_LOG", 0, 0, dx, dy},  {"IDC_STATUS", 0, dy, dx, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect was = before[c.name];
        EXPECT_EQ(Control<QWidget>(c.name)->geometry(),
                  QRect(was.x() + c.x, was.y() + c.y, was.width() + c.width, was.height() + c.height));
    }

    const QString longPath = QStringLiteral("/music/") + QString(400, QLatin1Char('x')) + QStringLiteral(".mp3");
    dlg->AppendLog(FromQString(longPath));
    dlg->Refresh();
    QTest::qWait(50);
    EXPECT_EQ(Log()->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(Log()->document()->blockCount(), 2);  // the line and the empty one behind it
    EXPECT_TRUE(Log()->horizontalScrollBar()->isVisible());
    EXPECT_GT(Log()->horizontalScrollBar()->maximum(), 0);

    dlg->resize(opened - QSize(50, 50));
    QTest::qWait(50);
    EXPECT_EQ(dlg->size(), opened);
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Control<QWidget>(name)->geometry(), before[name]);
    }
}

// Names in Hangul and Chinese, which the IPA font lacks, show in Noto Sans
// CJK in the log, with a glyph for every character; Japanese stays in IPA.
TEST_F(Dialog, HangulAndChineseNamesShowInTheCjkFont) {
    if (!QFontDatabase::families().contains(QStringLiteral("Noto Sans CJK JP")))
        GTEST_SKIP() << "Noto Sans CJK JP is not installed (Debian fonts-noto-cjk)";
    const struct {
        QString text;
        bool fromIpa;
    } cases[] = {
        {QStringLiteral("한국어 노래"), false},
        {QStringLiteral("们"), false},  // simplified Chinese, not in JIS X 0208
        {QStringLiteral("音楽テスト"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QTextLayout layout(c.text, Log()->font());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        ASSERT_FALSE(runs.isEmpty());
        for (const QGlyphRun& run : runs) {
            const QString family = run.rawFont().familyName();
            if (run.glyphIndexes().size() == 1 && c.text.contains(QLatin1Char(' ')) && family != QStringLiteral("Noto Sans CJK JP"))
                continue;  // the space between the words
            EXPECT_EQ(family == QStringLiteral("IPAPGothic") || family == QStringLiteral("IPA Pゴシック"), c.fromIpa)
                << family.toStdString();
            if (!c.fromIpa) {
                EXPECT_EQ(family, QStringLiteral("Noto Sans CJK JP"));
            }
            for (quint32 glyph : run.glyphIndexes()) EXPECT_NE(glyph, 0u);
        }
    }
}

TEST(Application, VersionAndJapaneseQtStrings) {
    SetApplicationIdentity();
    EXPECT_EQ(QApplication::applicationVersion(), QStringLiteral("1.0.0.0"));
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    EXPECT_FALSE(LoadQtTranslations(QLocale(QLocale::Zulu)));
    ASSERT_TRUE(LoadQtTranslations(QLocale(QLocale::Japanese, QLocale::Japan)));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "&Choose"), QStringLiteral("選択(&C)"));
}

namespace {

// Holds the worker inside the write hook of one file until the test lets
// it go, so that the test sees the dialog in the middle of a run.
class Gate {
public:
    explicit Gate(int holdAt) : m_holdAt(holdAt) {}
    // The hook: runs on the worker right after each file's write.
    std::function<void(const FileRepairResult&)> Hook() {
        return [this](const FileRepairResult&) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_worker = std::this_thread::get_id();
            if (++m_written == m_holdAt) {
                m_held = true;
                m_cv.wait(lock, [&] { return m_released; });
            }
        };
    }
    bool Held() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_held;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_cv.notify_all();
    }
    std::thread::id Worker() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_worker;
    }
    int Written() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_written;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_holdAt;
    int m_written = 0;
    bool m_held = false;
    bool m_released = false;
    std::thread::id m_worker;
};

// Lets the gate go however the test ends, so that no worker waits forever.
struct ReleaseAtEnd {
    Gate& gate;
    ~ReleaseAtEnd() { gate.Release(); }
};

std::vector<std::string> MakeTracks(const TempDir& tree, int n) {
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i) {
        paths.push_back(tree / (std::string(1, static_cast<char>('a' + i)) + ".mp3"));
        WriteFile(paths.back(), V23File());
    }
    return paths;
}

QString Lines(const std::vector<std::string>& paths, std::size_t n) {
    QString text;
    for (std::size_t i = 0; i < n; ++i) text += QString::fromStdString(paths[i]) + QStringLiteral("\n");
    return text;
}

}  // namespace

// The run goes on on a worker while the dialog's event loop spins: the log
// gains the lines in order, the status line shows how far the run got, OK
// and Browse are disabled, the cursor is busy, and no second run starts.
TEST_F(Dialog, RunsOnAWorkerWithProgressWhileTheWindowStaysResponsive) {
    TempDir tree;
    const std::vector<std::string> paths = MakeTracks(tree, 6);
    Gate gate(3);
    ReleaseAtEnd release{gate};
    dlg->SetRepairOptions(RepairOptions{false, false, nullptr, gate.Hook()});
    Folder()->setText(QString::fromStdString(tree.path()));
    Focus(Control<QPushButton>("IDOK"));
    Press(Qt::Key_Return);
    ASSERT_TRUE(dlg->IsRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.Held(); }, 20000));
    EXPECT_NE(gate.Worker(), std::this_thread::get_id());

    // The first two files' lines reach the box while the third is in hand.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Log()->toPlainText() == Lines(paths, 2); }, 5000))
        << Log()->toPlainText().toStdString();
    auto* status = Control<QLabel>("IDC_STATUS");
    EXPECT_TRUE(QTest::qWaitFor([&] { return status->text().contains(QStringLiteral("2 ファイルを修正")); }, 5000))
        << status->text().toStdString();
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("処理中"))) << status->text().toStdString();
    EXPECT_TRUE(status->isVisible());
    EXPECT_FALSE(Control<QPushButton>("IDOK")->isEnabled());
    EXPECT_FALSE(Control<QPushButton>("IDC_BROWSE")->isEnabled());
    EXPECT_TRUE(Control<QPushButton>("IDCANCEL")->isEnabled());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
    // Enter does not run OK again, and neither does a click queued meanwhile;
    // the focus did not pass to Exit, where Enter would end the program.
    EXPECT_NE(QApplication::focusWidget(), Control<QPushButton>("IDCANCEL"));
    Press(Qt::Key_Return);
    dlg->OnBnClickedOk();
    QTest::qWait(2 * CTagFixDlg::kRefreshMilliseconds);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(shell.boxes.empty());

    gate.Release();
    WaitForRunEnd();
    EXPECT_EQ(gate.Written(), 6);  // each file once: no second run
    ASSERT_EQ(shell.boxes.size(), 1u);
    EXPECT_EQ(shell.boxes[0].text, kDone);
    const QString summary = QStringLiteral("完了: 6 ファイルを確認、6 ファイルを修正、0 ファイルは修正できませんでした");
    const QString log = Lines(paths, 6) + summary + kUndo + QStringLiteral("\n");
    EXPECT_EQ(shell.boxes[0].logShown, log);  // every line before the box
    EXPECT_EQ(Log()->toPlainText(), log);
    EXPECT_TRUE(Control<QPushButton>("IDOK")->isEnabled());
    EXPECT_TRUE(Control<QPushButton>("IDC_BROWSE")->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(status->text(), QStringLiteral("完了: 6 ファイルを確認、6 ファイルを修正"));  // the final counts stay
    EXPECT_EQ(QApplication::focusWidget(), Control<QPushButton>("IDOK"));
}

// Exit, Escape and the close box during a run: the file in hand is finished,
// the ones after it are untouched, no box comes up, and the window stays
// with its log, "中止しました" and the counts; the same key again ends the
// dialog. Pressed twice while the file in hand is finished, the dialog
// ends as soon as it is.
TEST_F(Dialog, ExitEscapeAndTheCloseBoxStopARunAndKeepTheLog) {
    const struct {
        const char* name;
        std::function<void(Dialog&)> act;
    } acts[] = {
        {"Exit clicked", [](Dialog& t) { QTest::mouseClick(t.Control<QPushButton>("IDCANCEL"), Qt::LeftButton); }},
        {"Escape", [](Dialog& t) { t.Press(Qt::Key_Escape); }},
        {"close box", [](Dialog& t) { t.dlg->close(); }},
    };
    const QString stopped = QStringLiteral("中止しました: 2 ファイルを確認、2 ファイルを修正、0 ファイルは修正できませんでした");
    for (const auto& c : acts) {
        for (bool twiceWhileStopping : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (twiceWhileStopping ? ", twice while stopping" : ""));
            Open();
            TempDir tree;
            const std::vector<std::string> paths = MakeTracks(tree, 5);
            Gate gate(2);
            ReleaseAtEnd release{gate};
            dlg->SetRepairOptions(RepairOptions{false, false, nullptr, gate.Hook()});
            Folder()->setText(QString::fromStdString(tree.path()));
            QTest::mouseClick(Control<QPushButton>("IDOK"), Qt::LeftButton);
            ASSERT_TRUE(QTest::qWaitFor([&] { return gate.Held(); }, 20000));

            c.act(*this);
            if (twiceWhileStopping) c.act(*this);
            // Still open while the file in hand is finished.
            QTest::qWait(2 * CTagFixDlg::kRefreshMilliseconds);
            EXPECT_TRUE(dlg->isVisible());
            EXPECT_TRUE(Control<QLabel>("IDC_STATUS")->text().startsWith(QStringLiteral("停止しています")))
                << Control<QLabel>("IDC_STATUS")->text().toStdString();

            gate.Release();
            EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg->IsRunning(); }, 20000));
            QTest::qWait(50);
            EXPECT_TRUE(shell.boxes.empty());
            EXPECT_EQ(gate.Written(), 2);
            for (std::size_t i = 0; i < paths.size(); ++i) {
                SCOPED_TRACE(paths[i]);
                EXPECT_EQ(IdAt10(paths[i]), i < 2 ? "TYER" : "TDRC");
            }
            EXPECT_EQ(Log()->toPlainText(), Lines(paths, 2) + stopped + kUndo + QStringLiteral("\n"));
            EXPECT_EQ(QApplication::overrideCursor(), nullptr);
            if (twiceWhileStopping) {
                EXPECT_FALSE(dlg->isVisible());
                EXPECT_EQ(dlg->result(), QDialog::Rejected);
                continue;
            }
            EXPECT_TRUE(dlg->isVisible());
            EXPECT_EQ(Control<QLabel>("IDC_STATUS")->text(), QStringLiteral("中止しました: 2 ファイルを確認、2 ファイルを修正"));
            EXPECT_TRUE(Control<QPushButton>("IDOK")->isEnabled());
            // With no run going, the same way out ends the dialog.
            if (QApplication::focusWidget() == nullptr) Focus(Folder());
            c.act(*this);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg->isVisible(); }, 5000));
            EXPECT_EQ(dlg->result(), QDialog::Rejected);
            EXPECT_TRUE(shell.boxes.empty());
        }
    }
}

// A dialog that goes while its run is going stops the run and waits for
// it: nothing is written behind the file in hand.
TEST_F(Dialog, ADialogDestroyedDuringARunStopsIt) {
    TempDir tree;
    const std::vector<std::string> paths = MakeTracks(tree, 4);
    Gate gate(1);
    ReleaseAtEnd release{gate};
    dlg->SetRepairOptions(RepairOptions{false, false, nullptr, gate.Hook()});
    Folder()->setText(QString::fromStdString(tree.path()));
    QTest::mouseClick(Control<QPushButton>("IDOK"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.Held(); }, 20000));
    std::thread release_later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.Release();
    });
    dlg.reset();
    release_later.join();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(gate.Written(), 1);
    EXPECT_EQ(IdAt10(paths[0]), "TYER");
    EXPECT_EQ(IdAt10(paths[1]), "TDRC");
}

// The title a platform window shows for a window title (xcb, Wayland and
// Windows alike format it so).
QString PlatformTitle(const QString& title, const QString& separator) {
    struct Formatter : QPlatformWindow {
        using QPlatformWindow::formatWindowTitle;
    };
    return Formatter::formatWindowTitle(title, separator);
}

// The boxes' and the picker's title bars read exactly their captions: the
// platform adds the application's display name to a title where one is
// set, so none is. Message boxes take the dialog's font and carry no
// button icons, even under a style that gives buttons icons.
TEST_F(Dialog, BoxCaptionsHaveNoSuffixAndBoxesLookLikeTheDialog) {
    SetApplicationIdentity();
    for (const QString& caption : {kError, kDoneCaption}) {
        auto box = CreateMessageBox(dlg.get(), kDone, caption, BoxIcon::Information);
        box->winId();
        ASSERT_NE(box->windowHandle(), nullptr);
        EXPECT_EQ(PlatformTitle(box->windowHandle()->title(), QStringLiteral(" \u2014 ")),
                  caption);
        EXPECT_EQ(QFontInfo(box->font()).family(), QFontInfo(dlg->font()).family());
        EXPECT_EQ(box->font().pointSize(), dlg->font().pointSize());
    }
    dlg->winId();
    EXPECT_EQ(PlatformTitle(dlg->windowHandle()->title(), QStringLiteral(" \u2014 ")),
              QStringLiteral("Kavio MP3 Player ID3タグ修正ツール"));
    EXPECT_EQ(PlatformTitle(QString::fromUtf8(Tr(kBrowseTitle)), QStringLiteral(" \u2014 ")),
              QStringLiteral("修正するMP3ファイルのあるフォルダを選択してください"));

    class IconButtons final : public QProxyStyle {
    public:
        int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                      QStyleHintReturn* data) const override {
            if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 1;
            return QProxyStyle::styleHint(hint, option, widget, data);
        }
    };
    const QString styleName = QApplication::style()->name();
    QApplication::setStyle(new IconButtons);
    struct Restore {
        QString name;
        ~Restore() { QApplication::setStyle(name); }
    } restore{styleName};
    auto box = CreateMessageBox(dlg.get(), kDone, kDoneCaption, BoxIcon::Information);
    ASSERT_NE(box->button(QMessageBox::Ok), nullptr);
    EXPECT_TRUE(box->button(QMessageBox::Ok)->icon().isNull());
}

// --help and --version print and end without a window: no display is
// needed for them.
TEST(CommandLine, HelpAndVersionPrintWithoutADisplay) {
    const struct {
        const char* args;
        const char* firstLine;
    } cases[] = {
        {"--help", "Usage: tagfix [FOLDER]\n"},
        {"-h", "Usage: tagfix [FOLDER]\n"},
        {"/some/folder --help", "Usage: tagfix [FOLDER]\n"},
        {"--version", "tagfix 1.0.0.0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb LANG=C LC_ALL=C " +
                                       ShellQuote(TAGFIX_APP) + " " + c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.firstLine);
        EXPECT_EQ(r.err, "");
    }
}

TEST(CommandLine, OptionsAndFolders) {
    const struct {
        std::vector<std::string> args;
        bool help, version;
        const char* unknown;
        std::vector<std::string> folders;
    } cases[] = {
        {{}, false, false, "", {}},
        {{"/music"}, false, false, "", {"/music"}},
        {{"-v", "/music", "--bogus"}, false, false, "-v", {"/music"}},
        {{"--", "--help", "-"}, false, false, "", {"--help", "-"}},
        {{"a", "b"}, false, false, "", {"a", "b"}},
        {{"--version", "-h"}, true, true, "", {}},
    };
    for (const auto& c : cases) {
        const DialogArguments parsed = ParseDialogArguments(c.args);
        EXPECT_EQ(parsed.help, c.help);
        EXPECT_EQ(parsed.version, c.version);
        EXPECT_EQ(parsed.unknownOption, c.unknown);
        EXPECT_EQ(parsed.folders, c.folders);
    }
}

// A folder on the command line fills the field (made absolute); a file, a
// path that is not there or a second argument give an error box over the
// window and leave the field alone.
TEST_F(Dialog, AFolderArgumentFillsTheFieldAndAnythingElseSaysWhy) {
    TempDir tree;
    MakeDirs(tree / "lib");
    WriteFile(tree / "a.mp3", V23File());
    struct Restore {
        std::string cwd = std::filesystem::current_path().string();
        ~Restore() { std::filesystem::current_path(cwd); }
    } restore;
    std::filesystem::current_path(tree.path());
    const struct {
        std::vector<std::string> args;
        std::string field;
        QString box;  // "" for none
    } cases[] = {
        {{}, "/kept", ""},
        {{tree / "lib"}, tree / "lib", ""},
        {{"lib"}, tree / "lib", ""},
        {{tree / "a.mp3"}, "/kept",
         QStringLiteral("指定されたパスはフォルダではありません:\n") + QString::fromStdString(tree / "a.mp3")},
        {{"missing"}, "/kept", QStringLiteral("指定されたフォルダが存在しません:\nmissing")},
        {{tree / "lib", tree.path()}, "/kept", QStringLiteral("フォルダは1つだけ指定してください（2 個指定されました）")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("none") : c.args[0]);
        Open();
        Folder()->setText(QStringLiteral("/kept"));
        dlg->ApplyArguments(c.args);
        QTest::qWait(20);
        EXPECT_EQ(Folder()->text(), QString::fromStdString(c.field));
        if (c.box.isEmpty()) {
            EXPECT_TRUE(shell.boxes.empty());
            continue;
        }
        ASSERT_EQ(shell.boxes.size(), 1u);
        EXPECT_EQ(shell.boxes[0].text, c.box);
        EXPECT_EQ(shell.boxes[0].caption, kError);
        EXPECT_EQ(shell.boxes[0].icon, BoxIcon::Warning);
    }
}

// The last folder and the check box come back at the next start, from the
// user's config folder; a folder on the command line goes in front of the
// remembered one.
TEST_F(Dialog, TheFolderAndTheBoxAreRememberedBetweenStarts) {
    const QString file = OpenUserSettings()->fileName();
    EXPECT_EQ(file, QString::fromLocal8Bit(std::getenv("XDG_CONFIG_HOME")) + QStringLiteral("/tagfix/tagfix.ini"));
    QFile::remove(file);
    TempDir tree;
    MakeDirs(tree / "given");

    dlg->RememberIn(OpenUserSettings());
    EXPECT_EQ(Folder()->text(), QString());
    EXPECT_FALSE(Subfolders()->isChecked());
    dlg->ApplyArguments({tree / "given"});
    QTest::mouseClick(Subfolders(), Qt::LeftButton);
    Press(Qt::Key_Escape);
    EXPECT_FALSE(dlg->isVisible());

    Open();
    dlg->RememberIn(OpenUserSettings());
    EXPECT_EQ(Folder()->text(), QString::fromStdString(tree / "given"));
    EXPECT_TRUE(Subfolders()->isChecked());
    // A run keeps what it ran with, whatever ends the program later.
    RunOver(tree.path());
    QTest::mouseClick(Subfolders(), Qt::LeftButton);
    dlg.reset();

    Open();
    dlg->RememberIn(OpenUserSettings());
    EXPECT_EQ(Folder()->text(), QString::fromStdString(tree.path()));
    EXPECT_TRUE(Subfolders()->isChecked());
    dlg->ApplyArguments({tree / "given"});
    EXPECT_EQ(Folder()->text(), QString::fromStdString(tree / "given"));
}

// A folder dropped on the window, on the field or on the log fills the
// field; a file or several items do not.
TEST_F(Dialog, AFolderDroppedOnTheWindowFillsTheField) {
    TempDir tree;
    MakeDirs(tree / "lib");
    WriteFile(tree / "a.mp3", V23File());
    const struct {
        const char* name;
        std::vector<std::string> paths;
        const char* onto;
        bool taken;
    } cases[] = {
        {"a folder on the log", {tree / "lib"}, "IDC_LOG", true},
        {"a folder on the field", {tree / "lib"}, "IDC_FOLDER", true},
        {"a folder on the check box", {tree / "lib"}, "IDC_SUBFOLDERS", true},
        {"a file", {tree / "a.mp3"}, "IDC_LOG", false},
        {"two folders", {tree / "lib", tree.path()}, "IDC_LOG", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        Folder()->setText(QStringLiteral("/kept"));
        QList<QUrl> urls;
        for (const std::string& path : c.paths) urls << QUrl::fromLocalFile(QString::fromStdString(path));
        QMimeData data;
        data.setUrls(urls);
        QWidget* target = Control<QWidget>(c.onto);
        const QPoint at = target->mapTo(dlg.get(), target->rect().center());
        // Delivered as the window system delivers a drag: to the widget that
        // takes drops under the pointer.
        QWidget* taker = target;
        while (taker && !taker->acceptDrops()) taker = taker->parentWidget();
        ASSERT_EQ(taker, dlg.get());
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dlg.get(), &enter);
        EXPECT_EQ(enter.isAccepted(), c.taken);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dlg.get(), &drop);
        EXPECT_EQ(Folder()->text(), c.taken ? QString::fromStdString(c.paths[0]) : QStringLiteral("/kept"));
    }
}

// The folder text as a shell reads it: "~" and "~user" name home folders,
// a relative path is taken against the working folder.
TEST(FolderText, TildeAndRelativePathsBecomeAbsolute) {
    struct Restore {
        std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
        ~Restore() { setenv("HOME", home.c_str(), 1); }
    } restore;
    setenv("HOME", "/home/tagfix-user", 1);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string here = cwd;
    const struct passwd* root = getpwuid(0);
    ASSERT_NE(root, nullptr);
    const std::string rootHome = root->pw_dir;
    const struct {
        const char* typed;
        std::string expanded;
    } cases[] = {
        {"", ""},
        {"~", "/home/tagfix-user"},
        {"~/", "/home/tagfix-user/"},
        {"~/Music/音楽", "/home/tagfix-user/Music/音楽"},
        {"~root", rootHome},
        {"~root/Music", rootHome + "/Music"},
        {"~no-such-user-tagfix/x", here + "/~no-such-user-tagfix/x"},
        {"/srv/music", "/srv/music"},
        {"music/rock", here + "/music/rock"},
        {"./x", here + "/./x"},
        {"a~b", here + "/a~b"},
        {" ", here + "/ "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(ExpandFolderText(c.typed).str(), c.expanded);
    }
}

// Typed as "~/..." or relative, the run goes over the folder meant and the
// log lists absolute paths.
TEST_F(Dialog, TildeAndRelativeFoldersRunWithAbsolutePathsInTheLog) {
    TempDir tree;
    MakeDirs(tree / "lib");
    WriteFile(tree / "lib/a.mp3", V23File());
    struct Restore {
        std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
        std::string cwd = std::filesystem::current_path().string();
        ~Restore() {
            setenv("HOME", home.c_str(), 1);
            std::filesystem::current_path(cwd);
        }
    } restore;
    setenv("HOME", tree.path().c_str(), 1);
    RunOver("~/lib");
    ASSERT_EQ(shell.boxes.size(), 1u);
    EXPECT_EQ(shell.boxes[0].text, kDone);
    const QString first = QString::fromStdString(tree / "lib/a.mp3") + QStringLiteral("\n") +
                          QStringLiteral("完了: 1 ファイルを確認、1 ファイルを修正、0 ファイルは修正できませんでした") + kUndo + QStringLiteral("\n");
    EXPECT_EQ(Log()->toPlainText(), first);

    WriteFile(tree / "lib/b.mp3", V23File());
    std::filesystem::current_path(tree.path());
    RunOver("lib");
    ASSERT_EQ(shell.boxes.size(), 2u);
    EXPECT_EQ(shell.boxes[1].text, kDone);
    EXPECT_EQ(Log()->toPlainText(),
              first + QString::fromStdString(tree / "lib/b.mp3") + QStringLiteral("\n") +
                  QStringLiteral("完了: 2 ファイルを確認、1 ファイルを修正、0 ファイルは修正できませんでした") + kUndo + QStringLiteral("\n"));
}

// The run controller without a window, as the Win32 dialog drives it: the
// worker's lines reach the front end's owner only when it asks, all of a
// batch with one refresh; runs never overlap; a failure on the worker comes
// out of Finish on the front end's thread.
TEST(RunController, BatchesLinesRefusesASecondRunAndCarriesAFailureBack) {
    TempDir tree;
    const std::vector<std::string> paths = MakeTracks(tree, 3);
    std::atomic<int> finished{0};
    std::atomic<bool> finishedOnWorker{false};
    const std::thread::id front = std::this_thread::get_id();
    CRunController run([&] {
        finishedOnWorker = std::this_thread::get_id() != front;
        ++finished;
    });
    Gate gate(3);
    ReleaseAtEnd release{gate};
    ASSERT_TRUE(run.Start(tree.path(), 0, RepairOptions{false, false, nullptr, gate.Hook()}));
    EXPECT_TRUE(run.IsRunning());
    EXPECT_FALSE(run.Start(tree.path(), 0));  // no second run while one goes on
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.Held(); }, 20000));
    EXPECT_EQ(run.GetProgress().changed, 2u);
    EXPECT_EQ(run.GetProgress().folder.str(), tree.path());

    RecordingOwner owner;
    EXPECT_EQ(run.Deliver(owner), 2u);
    EXPECT_EQ(owner.lines, std::vector<std::string>(paths.begin(), paths.begin() + 2));
    EXPECT_EQ(owner.refreshes, 1);
    EXPECT_EQ(run.Deliver(owner), 0u);
    EXPECT_EQ(owner.refreshes, 1);  // nothing new, no refresh
    gate.Release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished == 1; }, 20000));
    EXPECT_TRUE(finishedOnWorker);
    EXPECT_EQ(run.Finish(owner), RunOutcome::Done);
    EXPECT_EQ(owner.lines, paths);
    EXPECT_FALSE(run.IsRunning());

    // A write that fails on the worker.
    TempDir other;
    WriteFile(other / "a.mp3", V23File());
    struct Reset {
        ~Reset() { CFile::InjectWriteFailure(0); }
    } reset;
    CFile::InjectWriteFailure(ENOSPC);
    ASSERT_TRUE(run.Start(other.path(), 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished == 2; }, 20000));
    try {
        run.Finish(owner);
        ADD_FAILURE() << "no failure came out of Finish";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.GetFileName().str(), other / "a.mp3");
    }
    EXPECT_FALSE(run.IsRunning());
    EXPECT_EQ(owner.lines, paths);
}
