#include "HeadlessMode.h"

#include <QByteArray>
#include <cstdlib>

namespace nerio {
namespace {

bool isSet(const HeadlessMode::Lookup& environment, const char* name) {
    const auto value = environment(name);
    return value.has_value() && !value->empty();
}

bool mentionsGnome(const HeadlessMode::Lookup& environment, const char* name) {
    return QByteArray::fromStdString(environment(name).value_or("")).toLower().contains("gnome");
}

} // namespace

HeadlessMode::Lookup HeadlessMode::processEnvironment() {
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr)
            return std::nullopt;
        return std::string(value);
    };
}

bool HeadlessMode::required(const Lookup& environment) {
    return !isSet(environment, "DISPLAY") && !isSet(environment, "WAYLAND_DISPLAY") &&
           !isSet(environment, "QT_QPA_PLATFORM");
}

std::string HeadlessMode::platforms(const Lookup& environment) {
    if (isSet(environment, "QT_QPA_PLATFORM"))
        return {};
    if (required(environment))
        return "offscreen";
    // Qt prefers Wayland in a Wayland session, except on GNOME where it keeps to XWayland.
    const bool waylandSession =
        environment("XDG_SESSION_TYPE") == std::optional<std::string>("wayland") &&
        !mentionsGnome(environment, "XDG_CURRENT_DESKTOP") &&
        !mentionsGnome(environment, "XDG_SESSION_DESKTOP");
    const bool waylandFirst =
        isSet(environment, "WAYLAND_DISPLAY") && (waylandSession || !isSet(environment, "DISPLAY"));
    return waylandFirst ? "wayland;xcb;offscreen" : "xcb;offscreen";
}

std::vector<char*> HeadlessMode::withPlatforms(int argc, char** argv, std::string& platforms) {
    static char platformOption[] = "-platform";
    std::vector<char*> arguments(argv, argv + argc);
    if (!platforms.empty())
        arguments.insert(arguments.begin() + (argc > 0 ? 1 : 0),
                         {platformOption, platforms.data()});
    arguments.push_back(nullptr);
    return arguments;
}

} // namespace nerio
