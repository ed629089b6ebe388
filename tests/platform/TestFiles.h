#pragma once

#include <filesystem>
#include <string>

namespace nerio::test {

// A folder of the running test's own, inside its temporary HOME.
std::filesystem::path testFolder();

// The text of a whole file, or empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// Writes an executable shell script.
void writeScript(const std::filesystem::path& path, const std::string& body);

} // namespace nerio::test
