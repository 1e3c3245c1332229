// The dialog tests need a QApplication; they never want a real display, nor
// the user's own settings or run journals: each test program has a config
// and a state folder of its own, gone when it ends.
#include <gtest/gtest.h>

#include <QApplication>

#include <stdlib.h>

#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::string home = (std::filesystem::temp_directory_path() / "tagfix-app-tests-XXXXXX").string();
    if (!::mkdtemp(home.data())) return 2;
    const std::filesystem::path root(home);
    std::filesystem::create_directories(root / "config");
    std::filesystem::create_directories(root / "state");
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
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
