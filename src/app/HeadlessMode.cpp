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
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::fputs("nerio-admin-launcher: no display found; running headless, without a tray icon\n",
               stderr);
    return true;
}

} // namespace nerio
