// The dialog tests need a QApplication; they run in Japanese (the template's
// texts) but for app_tests.english; they never want a real display, nor
// the user's own settings or run journals: each test program has a config
// and a state folder of its own, gone when it ends.
#include <gtest/gtest.h>

#include <QApplication>

#include <stdlib.h>

#include <clocale>

#include <filesystem>
#include <string>

#include "platform/Messages.h"
#include "support/TestSupport.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::string home = (std::filesystem::temp_directory_path() / "tagfix-app-tests-XXXXXX").string();
    if (!::mkdtemp(home.data())) return 2;
    const std::filesystem::path root(home);
    std::filesystem::create_directories(root / "config");
    std::filesystem::create_directories(root / "state");
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    // The dialog's texts from the build's catalogues: Japanese (the
    // template's), whatever the locale the tests were started in, or with
    // --english those of a system that is not Japanese. ja_JP.UTF-8 is made
    // where it is missing.
    bool english = false;
    for (int i = 1; i < argc; ++i) english = english || std::string(argv[i]) == "--english";
    ::setenv("LC_ALL", english ? "C.UTF-8" : "ja_JP.UTF-8", 1);
    ::unsetenv("LANGUAGE");
    if (!std::setlocale(LC_ALL, "")) HaveJapaneseLocale();
    InitMessagesFrom(TAGFIX_LOCALE_BUILD_DIR);
    ::testing::InitGoogleTest(&argc, argv);
    int status;
    {
        QApplication app(argc, argv);
        status = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return status;
}
