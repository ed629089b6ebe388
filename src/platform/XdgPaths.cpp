/*
 * Works out the user's base folders from the environment, afresh on each call; it creates no
 * folder and checks none for existence.
 */
#include "XdgPaths.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace nerio::xdg {
namespace {

std::optional<std::filesystem::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    // An empty value fails here too, since its first character is the terminator.
    if (value == nullptr || value[0] != '/')
        return std::nullopt;
    return std::filesystem::path(value);
}

// With XDG_DATA_HOME set to "data", a relative path, dataHome() still gives home() /
// ".local/share".
std::filesystem::path underHomeUnless(const char* variable, const char* relative) {
    if (auto set = absoluteVariable(variable))
        return *set;
    return home() / relative;
}

} // namespace

std::filesystem::path home() {
    if (const char* value = std::getenv("HOME"); value != nullptr && value[0] != '\0')
        return value;
    // A session without HOME still has a home folder in the password database.
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return "/";
}

std::filesystem::path dataHome() {
    return underHomeUnless("XDG_DATA_HOME", ".local/share");
}
std::filesystem::path stateHome() {
    return underHomeUnless("XDG_STATE_HOME", ".local/state");
}
std::filesystem::path configHome() {
    return underHomeUnless("XDG_CONFIG_HOME", ".config");
}
// Has no fallback below the home folder, so callers must handle an empty result.
std::optional<std::filesystem::path> runtimeDir() {
    return absoluteVariable("XDG_RUNTIME_DIR");
}

} // namespace nerio::xdg
