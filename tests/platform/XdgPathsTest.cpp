/*
 * Checks how the xdg functions choose a folder from the environment: an absolute value is used as
 * it is, anything else gives the default below HOME.
 */
#include "XdgPaths.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace nerio {
namespace {

TEST(XdgPathsTest, VariablesCountOnlyWhenAbsolute) {
    setenv("HOME", "/home/u", 1);
    struct Case {
        const char* variable;
        // The null pointer is kept apart from "", as an unset and an empty variable are different
        // inputs that must give the same default.
        const char* value; // nullptr: unset
        std::filesystem::path (*folder)();
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {"XDG_DATA_HOME", "/d", xdg::dataHome, "/d"},
        {"XDG_DATA_HOME", "relative/d", xdg::dataHome, "/home/u/.local/share"},
        {"XDG_DATA_HOME", "", xdg::dataHome, "/home/u/.local/share"},
        {"XDG_DATA_HOME", nullptr, xdg::dataHome, "/home/u/.local/share"},
        {"XDG_STATE_HOME", "/s", xdg::stateHome, "/s"},
        {"XDG_STATE_HOME", nullptr, xdg::stateHome, "/home/u/.local/state"},
        {"XDG_CONFIG_HOME", "~/.config", xdg::configHome, "/home/u/.config"},
        {"XDG_CONFIG_HOME", "/c", xdg::configHome, "/c"},
    };
    // Every case sets or unsets its own variable first, so values left by earlier cases do not
    // matter. "~/.config" counts as relative because it does not start with a slash.
    for (const Case& c : cases) {
        if (c.value)
            setenv(c.variable, c.value, 1);
        else
            unsetenv(c.variable);
        EXPECT_EQ(c.folder(), c.expected) << c.variable << "=" << (c.value ? c.value : "(unset)");
    }

    // The runtime folder has no default: a relative value gives nothing at all.
    setenv("XDG_RUNTIME_DIR", "run", 1);
    EXPECT_EQ(xdg::runtimeDir(), std::nullopt);
    setenv("XDG_RUNTIME_DIR", "/run/user/1", 1);
    EXPECT_EQ(xdg::runtimeDir(), "/run/user/1");
}

TEST(XdgPathsTest, HomeWithoutHomeVariableComesFromThePasswordDatabase) {
    unsetenv("HOME");
    EXPECT_TRUE(xdg::home().is_absolute());
    EXPECT_NE(xdg::home(), "");
}

} // namespace
} // namespace nerio
