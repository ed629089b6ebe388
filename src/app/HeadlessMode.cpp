/*
 * Works out from environment variables which Qt platforms to try, and hands them to Qt through
 * argv. platforms() builds the list, using entries() and platformName() to take the user's own
 * choice apart, and withPlatforms() puts the result into the arguments. None of it needs an
 * application object, so it can run before Qt starts.
 */
#include "HeadlessMode.h"

#include <QByteArray>
#include <algorithm>
#include <cstdlib>

namespace nerio {
namespace {

bool isSet(const HeadlessMode::Lookup& environment, const char* name) {
    const auto value = environment(name);
    return value.has_value() && !value->empty();
}

bool mentionsGnome(const HeadlessMode::Lookup& environment, const char* name) {
    // Finds the word anywhere and in any case, so a list such as "ubuntu:GNOME" matches.
    return QByteArray::fromStdString(environment(name).value_or("")).toLower().contains("gnome");
}

} // namespace

HeadlessMode::Lookup HeadlessMode::processEnvironment() {
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr)
            return std::nullopt;
        // Copied, because a later change to the environment may invalidate what getenv() returned.
        return std::string(value);
    };
}

bool HeadlessMode::required(const Lookup& environment) {
    return !isSet(environment, "DISPLAY") && !isSet(environment, "WAYLAND_DISPLAY") &&
           !isSet(environment, "QT_QPA_PLATFORM");
}

std::string HeadlessMode::platforms(const Lookup& environment) {
    std::vector<std::string> automatic;
    if (isSet(environment, "DISPLAY") || isSet(environment, "WAYLAND_DISPLAY")) {
        // Qt prefers Wayland in a Wayland session, except on GNOME where it keeps to XWayland.
        const bool waylandSession =
            environment("XDG_SESSION_TYPE") == std::optional<std::string>("wayland") &&
            !mentionsGnome(environment, "XDG_CURRENT_DESKTOP") &&
            !mentionsGnome(environment, "XDG_SESSION_DESKTOP");
        // With both displays set, a Wayland session on KDE gives "wayland;xcb;offscreen" and one
        // on GNOME "xcb;offscreen". With WAYLAND_DISPLAY alone Wayland comes first whatever the
        // desktop.
        const bool waylandFirst = isSet(environment, "WAYLAND_DISPLAY") &&
                                  (waylandSession || !isSet(environment, "DISPLAY"));
        automatic = waylandFirst ? std::vector<std::string>{"wayland", "xcb"}
                                 : std::vector<std::string>{"xcb"};
    }
    automatic.emplace_back("offscreen");

    // The user's choice comes first; what would have been picked without it, then offscreen,
    // keep a platform that cannot start from aborting the launcher.
    std::vector<std::string> chosen = entries(environment("QT_QPA_PLATFORM").value_or(""));
    for (const auto& platform : automatic) {
        // Compared by name without options: a chosen "xcb:option" keeps a second, plain "xcb" out
        // of the list.
        const bool named = std::any_of(chosen.begin(), chosen.end(), [&](const auto& entry) {
            return platformName(entry) == platform;
        });
        if (!named)
            chosen.push_back(platform);
    }
    std::string list;
    for (const auto& entry : chosen)
        list += (list.empty() ? "" : ";") + entry;
    return list;
}

std::vector<std::string> HeadlessMode::entries(const std::string& platforms) {
    std::vector<std::string> result;
    std::size_t start = 0;
    // Empty pieces are dropped, so ";;xcb;" yields just "xcb" and an empty string yields nothing.
    // `start` ends one past the size, which is what stops the loop.
    while (start <= platforms.size()) {
        const auto end = std::min(platforms.find(';', start), platforms.size());
        if (end > start)
            result.push_back(platforms.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

std::string HeadlessMode::platformName(const std::string& entry) {
    return entry.substr(0, entry.find(':'));
}

std::vector<char*> HeadlessMode::withPlatforms(int argc, char** argv, std::string& platforms) {
    // Static and writable, because Qt takes char* arguments and they must stay valid as long as
    // the application object.
    static char platformOption[] = "-platform";
    std::vector<char*> arguments(argv, argv + argc);
    // Goes before the user's arguments, so that a -platform of their own comes later and wins.
    if (!platforms.empty())
        arguments.insert(arguments.begin() + (argc > 0 ? 1 : 0),
                         {platformOption, platforms.data()});
    // The terminating null that argv needs; the argument count passed to Qt must leave it out.
    arguments.push_back(nullptr);
    return arguments;
}

} // namespace nerio
