#pragma once

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nerio::test {

// A temporary HOME with its own XDG folders for one test; the environment is restored and
// the folder removed afterwards.
class TemporaryHome {
public:
    TemporaryHome();
    ~TemporaryHome();

    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // Sets or (with nullopt) removes a variable until the end of the test.
    void setEnv(const std::string& name, const std::optional<std::string>& value);

private:
    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Serves the Qt loop until `done` or the deadline; returns `done()`.
bool serveUntil(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace nerio::test
