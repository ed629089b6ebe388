/*
 * Checks the text that tells why the displays tried before the opened one failed. One
 * parameterised test runs the whole table, handing DisplayReport::failures a made-up environment
 * and made-up plugin states through two callbacks, so the machine's own variables and plugins play
 * no part in it. A temporary folder with a single file in it serves as the Wayland runtime folder.
 * A separate test asks installedPlugins about Qt's real plugin folder, so it needs Qt's offscreen
 * plugin to be installed.
 */
#include "DisplayReport.h"

#include <QFile>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace nerio {
namespace {

using Plugin = DisplayReport::Plugin;

struct Case {
    const char* name;
    std::map<std::string, std::string> environment; // "@" in a value stands for a runtime folder
    // Platforms parted by semicolons, in the order of trying; an entry may carry options after a
    // colon, as in "xcb:nograb".
    const char* tried;
    // When this is not in `tried`, as with "vnc" below, the expected report is empty.
    const char* opened;
    std::map<std::string, DisplayReport::PluginCheck> plugins; // others are loadable
    const char* expected;                                      // "@" as above
};

// `runtime` must hold no '@' itself: the search starts from the beginning after each replacement,
// so it would never end.
std::string replaced(std::string text, const std::string& runtime) {
    for (auto at = text.find('@'); at != std::string::npos; at = text.find('@'))
        text.replace(at, 1, runtime);
    return text;
}

class DisplayReportTest : public ::testing::TestWithParam<Case> {};

TEST_P(DisplayReportTest, SaysWhyEachDisplayBeforeTheOpenedOneFailed) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const auto folder = runtime.path().toStdString();
    // A plain file is enough for wayland-1 to be found, though nothing listens on it. The names
    // wayland-9 and gone are never made, so their cases expect the full path that is not there.
    QFile socket(runtime.filePath(QStringLiteral("wayland-1")));
    ASSERT_TRUE(socket.open(QIODevice::WriteOnly));

    const auto& testCase = GetParam();
    // A variable the case leaves out is unset, not empty. The folder goes in here because its path
    // is known only once the test runs.
    const auto lookup = [&](const char* name) -> std::optional<std::string> {
        const auto it = testCase.environment.find(name);
        if (it == testCase.environment.end())
            return std::nullopt;
        return replaced(it->second, folder);
    };
    const auto plugins = [&](const std::string& platform) {
        const auto it = testCase.plugins.find(platform);
        return it == testCase.plugins.end() ? DisplayReport::PluginCheck{Plugin::loadable, {}}
                                            : it->second;
    };
    EXPECT_EQ(DisplayReport::failures(testCase.tried, testCase.opened, lookup, plugins),
              replaced(testCase.expected, folder));
}

// Reasons are joined with "; " in the order of trying. The display ":65000.0" loses its screen
// number and is looked for as X65000 under /tmp, so that case needs a machine without such a
// socket. A display with a host, such as far.example:0, gets no socket reason, and a Wayland name
// that is already a path is used without XDG_RUNTIME_DIR. When the socket is there, the sentence
// simply ends after "opened".
INSTANTIATE_TEST_SUITE_P(
    Platforms, DisplayReportTest,
    ::testing::Values(
        Case{"firstOneOpened",
             {{"WAYLAND_DISPLAY", "wayland-1"}},
             "wayland;xcb;offscreen",
             "wayland",
             {},
             ""},
        Case{"openedOneNotTried", {{"DISPLAY", ":0"}}, "xcb;offscreen", "vnc", {}, ""},
        Case{"waylandPluginMissingAndNoXDisplay",
             {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", "@"}},
             "wayland;xcb;offscreen",
             "offscreen",
             {{"wayland", {Plugin::missing, {}}}},
             "the Wayland display \"wayland-1\" could not be opened: the Qt platform plugin "
             "\"wayland\" is not installed (package qt6-wayland); no X display is named "
             "(DISPLAY is not set)"},
        Case{"waylandSocketMissing",
             {{"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", "@"}},
             "wayland;offscreen",
             "offscreen",
             {},
             "the Wayland display \"wayland-9\" could not be opened: there is no @/wayland-9"},
        Case{"waylandSocketGivenAsPath",
             {{"WAYLAND_DISPLAY", "@/gone"}},
             "wayland;offscreen",
             "offscreen",
             {},
             "the Wayland display \"@/gone\" could not be opened: there is no @/gone"},
        Case{"waylandSocketThereButRefused",
             {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", "@"}, {"DISPLAY", ":0"}},
             "wayland;xcb;offscreen",
             "xcb",
             {},
             "the Wayland display \"wayland-1\" could not be opened"},
        Case{"deadLocalXDisplay",
             {{"DISPLAY", ":65000.0"}},
             "xcb;offscreen",
             "offscreen",
             {},
             "the X display \":65000.0\" could not be opened: there is no /tmp/.X11-unix/X65000"},
        Case{"networkXDisplayIsNotLookedFor",
             {{"DISPLAY", "far.example:0"}},
             "xcb:nograb;offscreen",
             "offscreen",
             {},
             "the X display \"far.example:0\" could not be opened"},
        Case{"xcbPluginUnloadable",
             {{"DISPLAY", ":0"}},
             "xcb;offscreen",
             "offscreen",
             {{"xcb", {Plugin::unloadable, "libxcb-cursor.so.0: cannot open shared object file"}}},
             "the X display \":0\" could not be opened: the Qt platform plugin \"xcb\" could "
             "not be loaded (libxcb-cursor.so.0: cannot open shared object file)"},
        Case{"otherPlatformHasNoPackageHint",
             {},
             "vnc;offscreen",
             "offscreen",
             {{"vnc", {Plugin::missing, {}}}},
             "the Qt platform \"vnc\" could not be opened: the Qt platform plugin \"vnc\" is not "
             "installed"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(DisplayReportPlugins, FindsInstalledPluginsByTheirDeclaredPlatform) {
    const auto installed = DisplayReport::installedPlugins(
        {QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms")});
    EXPECT_EQ(installed("offscreen").state, Plugin::loadable);
    EXPECT_EQ(installed("no-such-platform").state, Plugin::missing);

    // The same platform is missing when the only folder given is empty, so the answer depends on
    // the folders passed in.
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    EXPECT_EQ(DisplayReport::installedPlugins({empty.path()})("offscreen").state, Plugin::missing);
}

} // namespace
} // namespace nerio
