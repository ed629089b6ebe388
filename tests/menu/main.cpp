/*
 * Runs the menu tests headless, with HOME and the XDG folders pointed into a fresh temporary
 * folder before Qt starts, and removes that folder afterwards.
 */
#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

// Every test runs without a display and away from the real user's folders.
int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    std::string root = (std::filesystem::temp_directory_path() / "menu-tests-XXXXXX").string();
    if (mkdtemp(root.data()) == nullptr)
        return 2;
    setenv("HOME", root.c_str(), 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                             "XDG_RUNTIME_DIR"})
        setenv(name, (root + "/" + name).c_str(), 1);

    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();

    // A failed removal lands in ignored instead of throwing, so the tests' own result is still
    // returned.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return result;
}
