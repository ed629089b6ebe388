/*
 * Makes a uniquely named folder and points environment variables into it. Each change goes through
 * setEnv, which saves the old value, and the destructor puts the saved values back before it
 * removes the folder. The environment belongs to the whole process, so objects that overlap must
 * be destroyed in reverse order.
 */
#include "TempHome.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

namespace nerio {

TempHome::TempHome(Folders folders) {
    std::string pattern = (std::filesystem::temp_directory_path() / "nerio-test-XXXXXX").string();
    // mkdtemp writes the final name over the X's in the buffer itself, which is why the string is
    // not const.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary home");
    // Must be set before the table below, whose paths are built from it.
    root_ = pattern;

    const std::pair<const char*, std::filesystem::path> variables[] = {
        {"HOME", root_},
        {"XDG_CONFIG_HOME", configHome()},
        {"XDG_DATA_HOME", dataHome()},
        {"XDG_STATE_HOME", stateHome()},
        {"XDG_CACHE_HOME", cacheHome()},
        {"XDG_RUNTIME_DIR", runtimeDir()},
        {"NERIO_ADMIN_DATA_DIR", dataDir()},
    };
    for (const auto& [name, folder] : variables) {
        setEnv(name, folder.string());
        // The root is skipped because mkdtemp has already made it, private to the user.
        if (folders == Folders::Made && folder != root_) {
            std::filesystem::create_directories(folder);
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        }
    }
    setEnv("NERIO_ADMIN_SERVER_PATH", std::nullopt);
    setEnv("NERIO_ADMIN_LAUNCHER", std::nullopt);
}

TempHome::~TempHome() {
    for (const auto& [name, value] : saved_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void TempHome::setEnv(const std::string& name, const std::optional<std::string>& value) {
    // Saved on the first change only: after setting a variable to A and then B, the value from
    // before A still comes back. No value means it was unset.
    if (!saved_.contains(name)) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

} // namespace nerio
