#pragma once

#include <QTemporaryDir>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace nerio {

// A private HOME, XDG folders and server data folder for one test; the earlier environment
// comes back when it ends.
class TestEnvironment {
public:
    TestEnvironment();
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

    std::filesystem::path root() const;
    std::filesystem::path dataDir() const { return root() / "data"; }

    void set(const std::string& name, const std::optional<std::string>& value);

    // Writes appsettings.json into the data folder.
    void writeSettings(const std::string& bytes) const;

private:
    QTemporaryDir dir_;
    std::map<std::string, std::optional<std::string>> saved_;
};

} // namespace nerio
