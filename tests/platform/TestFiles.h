#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nerio::test {

// A temporary folder that stands in for HOME, the XDG folders and the server's data folder
// while it lives; the environment is put back and the folder removed afterwards.
class TestHome {
public:
    TestHome();
    ~TestHome();

    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A folder of the running test's own, inside its temporary HOME.
std::filesystem::path testFolder();

// The text of a whole file, or empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// Writes an executable shell script.
void writeScript(const std::filesystem::path& path, const std::string& body);

} // namespace nerio::test
