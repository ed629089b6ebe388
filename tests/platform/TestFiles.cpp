#include "TestHome.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace nerio::test {

TestHome::TestHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nerio-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder");
    root_ = pattern;

    const std::pair<const char*, const char*> variables[] = {
        {"HOME", "home"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_STATE_HOME", "home/.local/state"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_RUNTIME_DIR", "run"},
        {"NERIO_ADMIN_DATA_DIR", "data"},
    };
    for (const auto& [name, relative] : variables) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        const auto folder = root_ / relative;
        std::filesystem::create_directories(folder);
        setenv(name, folder.c_str(), 1);
    }
    chmod((root_ / "run").c_str(), 0700);
}

TestHome::~TestHome() {
    for (const auto& [name, value] : saved_) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path testFolder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr)
        throw std::runtime_error("HOME is not set");
    const auto folder = std::filesystem::path(home).parent_path() / "scratch";
    std::filesystem::create_directories(folder);
    return folder;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeScript(const std::filesystem::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

} // namespace nerio::test
