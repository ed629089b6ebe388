#include "TempHome.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace nerio {

TempHome::TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nerio-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary home");
    root_ = pattern;
    setEnv("HOME", root_.string());
    setEnv("XDG_DATA_HOME", dataHome().string());
    setEnv("XDG_STATE_HOME", stateHome().string());
    setEnv("XDG_CONFIG_HOME", (root_ / "config").string());
    setEnv("XDG_CACHE_HOME", (root_ / "cache").string());
    setEnv("XDG_RUNTIME_DIR", (root_ / "runtime").string());
    setEnv("NERIO_ADMIN_DATA_DIR", dataDir().string());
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
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void TempHome::setEnv(const std::string& name, const std::optional<std::string>& value) {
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
