#include "HeadlessMode.h"

#include <cstdio>
#include <cstdlib>

namespace nerio {

bool HeadlessMode::required(const Lookup& environment) {
    const auto isSet = [&](const char* name) {
        const auto value = environment(name);
        return value.has_value() && !value->empty();
    };
    return !isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY") && !isSet("QT_QPA_PLATFORM");
}

bool HeadlessMode::enterIfNeeded() {
    const bool headless = required([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr)
            return std::nullopt;
        return std::string(value);
    });
    if (!headless)
        return false;
    std::fputs("nerio-admin-launcher: no display found; running headless, without a tray icon\n",
               stderr);
    return true;
}

std::vector<char*> HeadlessMode::offscreenArguments(int argc, char** argv) {
    static char platformOption[] = "-platform";
    static char offscreen[] = "offscreen";
    std::vector<char*> arguments(argv, argv + argc);
    arguments.insert(arguments.begin() + (argc > 0 ? 1 : 0), {platformOption, offscreen});
    arguments.push_back(nullptr);
    return arguments;
}

} // namespace nerio
