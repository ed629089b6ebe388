#include "HeadlessMode.h"

#include <gtest/gtest.h>
#include <map>

namespace nerio {
namespace {

struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    bool headless;
};

class HeadlessModeTest : public ::testing::TestWithParam<Case> {};

TEST_P(HeadlessModeTest, FollowsTheDisplayVariables) {
    const auto& environment = GetParam().environment;
    const auto lookup = [&](const char* name) -> std::optional<std::string> {
        const auto it = environment.find(name);
        if (it == environment.end())
            return std::nullopt;
        return it->second;
    };
    EXPECT_EQ(HeadlessMode::required(lookup), GetParam().headless);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, HeadlessModeTest,
    ::testing::Values(Case{"nothing", {}, true}, Case{"x11", {{"DISPLAY", ":0"}}, false},
                      Case{"wayland", {{"WAYLAND_DISPLAY", "wayland-0"}}, false},
                      Case{"chosenPlatform", {{"QT_QPA_PLATFORM", "xcb"}}, false},
                      Case{"emptyValuesCountAsUnset",
                           {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}},
                           true},
                      Case{
                          "unrelatedVariables", {{"HOME", "/home/u"}, {"XAUTHORITY", "/x"}}, true}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

} // namespace
} // namespace nerio
