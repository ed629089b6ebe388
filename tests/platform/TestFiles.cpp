/*
 * Helpers that keep test files in a scratch folder below HOME, read them back and write shell
 * scripts.
 */
#include "TestFiles.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace nerio::test {

std::filesystem::path testFolder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr)
        throw std::runtime_error("HOME is not set");
    const auto folder = std::filesystem::path(home) / "scratch";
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
    // The temporary stream closes at the end of this statement; Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

} // namespace nerio::test
