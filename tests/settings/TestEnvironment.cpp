/*
 * Points the process environment at folders under one temporary directory and puts it back on
 * destruction. Every change goes through set(), which records what the destructor restores.
 */
#include "TestEnvironment.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace nerio {

TestEnvironment::TestEnvironment() {
    if (!dir_.isValid())
        throw std::runtime_error("cannot create a temporary folder");
    // Folder work that can throw comes before the first set(): a throwing constructor never runs
    // the destructor, so changed variables would stay changed.
    std::filesystem::create_directories(dataDir());
    set("HOME", (root() / "home").string());
    set("XDG_DATA_HOME", (root() / "xdg-data").string());
    set("XDG_CONFIG_HOME", (root() / "xdg-config").string());
    set("XDG_STATE_HOME", (root() / "xdg-state").string());
    set("XDG_RUNTIME_DIR", (root() / "xdg-runtime").string());
    set("NERIO_ADMIN_DATA_DIR", dataDir().string());
}

TestEnvironment::~TestEnvironment() {
    for (const auto& [name, value] : saved_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

std::filesystem::path TestEnvironment::root() const {
    return dir_.path().toStdString();
}

void TestEnvironment::set(const std::string& name, const std::optional<std::string>& value) {
    // Only the first change saves the old value: unset, then "a", then "b" still ends unset.
    if (saved_.find(name) == saved_.end()) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

void TestEnvironment::writeSettings(const std::string& bytes) const {
    std::ofstream out(dataDir() / "appsettings.json", std::ios::binary | std::ios::trunc);
    out << bytes;
    // Flushing here exposes a write error that the stream's destructor would swallow.
    if (!out.flush())
        throw std::runtime_error("cannot write appsettings.json");
}

} // namespace nerio
