/*
 * Checks how the environment decides whether the launcher runs without a display and which Qt
 * platforms it tries. Each table case goes through a lookup callback instead of the real
 * environment, and the same lookup must give both the headless flag and the platform list. A last
 * test checks how that list is put into the program's arguments.
 */
#include "HeadlessMode.h"

#include <gtest/gtest.h>
#include <map>
#include <string>

namespace nerio {
namespace {

struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    bool headless;
    const char* platforms;
};

class HeadlessModeTest : public ::testing::TestWithParam<Case> {};

TEST_P(HeadlessModeTest, FollowsTheDisplayVariables) {
    const auto& environment = GetParam().environment;
    // An unset variable gives nullopt and an empty one gives "", so treating the two alike is left
    // to HeadlessMode; the case emptyValuesCountAsUnset depends on it.
    const auto lookup = [&](const char* name) -> std::optional<std::string> {
        const auto it = environment.find(name);
        if (it == environment.end())
            return std::nullopt;
        return it->second;
    };
    EXPECT_EQ(HeadlessMode::required(lookup), GetParam().headless);
    EXPECT_EQ(HeadlessMode::platforms(lookup), GetParam().platforms);
}

// Every list ends in offscreen, once. A Wayland display alone still puts xcb before it, but GNOME
// on Wayland with an X display gets xcb only, as does an x11 session. A chosen QT_QPA_PLATFORM
// goes first with its options kept and empty entries dropped: "xcb:nograb;;wayland" becomes
// "xcb:nograb;wayland;offscreen". Choosing offscreen does not count as headless, since the flag is
// true only where no display or platform is named.
INSTANTIATE_TEST_SUITE_P(
    Environments, HeadlessModeTest,
    ::testing::Values(
        Case{"nothing", {}, true, "offscreen"},
        Case{"x11", {{"DISPLAY", ":0"}}, false, "xcb;offscreen"},
        Case{"waylandOnly", {{"WAYLAND_DISPLAY", "wayland-0"}}, false, "wayland;xcb;offscreen"},
        Case{"waylandSession",
             {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}},
             false,
             "wayland;xcb;offscreen"},
        Case{"gnomeWaylandKeepsToXWayland",
             {{"DISPLAY", ":0"},
              {"WAYLAND_DISPLAY", "wayland-0"},
              {"XDG_SESSION_TYPE", "wayland"},
              {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
             false,
             "xcb;offscreen"},
        Case{"x11SessionWithWaylandDisplay",
             {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "x11"}},
             false,
             "xcb;offscreen"},
        Case{"chosenPlatformComesFirst", {{"QT_QPA_PLATFORM", "xcb"}}, false, "xcb;offscreen"},
        Case{"chosenWaylandFallsBackToTheXDisplay",
             {{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":0"}},
             false,
             "wayland;xcb;offscreen"},
        Case{"chosenListKeepsItsOrderAndOptions",
             {{"QT_QPA_PLATFORM", "xcb:nograb;;wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}},
             false,
             "xcb:nograb;wayland;offscreen"},
        Case{"chosenOffscreenStaysAlone", {{"QT_QPA_PLATFORM", "offscreen"}}, false, "offscreen"},
        Case{"emptyValuesCountAsUnset",
             {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}},
             true,
             "offscreen"},
        Case{"unrelatedVariables", {{"HOME", "/home/u"}, {"XAUTHORITY", "/x"}}, true, "offscreen"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(HeadlessModeArguments, PlatformsFollowTheProgramName) {
    char program[] = "launcher";
    char other[] = "--flag";
    char* argv[] = {program, other, nullptr};
    std::string platforms = "xcb;offscreen";
    const auto arguments = HeadlessMode::withPlatforms(2, argv, platforms);
    // Two arguments, the option, its value and the closing null make five; the null is not part of
    // the count passed in.
    ASSERT_EQ(arguments.size(), 5u);
    EXPECT_STREQ(arguments[0], "launcher");
    EXPECT_STREQ(arguments[1], "-platform");
    EXPECT_STREQ(arguments[2], "xcb;offscreen");
    EXPECT_STREQ(arguments[3], "--flag");
    EXPECT_EQ(arguments[4], nullptr);

    // With no platforms the option is left out altogether: two arguments and the null.
    std::string none;
    EXPECT_EQ(HeadlessMode::withPlatforms(2, argv, none).size(), 3u);
}

} // namespace
} // namespace nerio
