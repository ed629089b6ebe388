/*
 * Gives a test a home folder and environment of its own and puts the old environment back
 * afterwards, and serves the Qt loop until a condition holds or time runs out.
 */
#include "AppTestEnvironment.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <cstdlib>
#include <stdexcept>

namespace nerio::test {
namespace {

std::optional<std::string> getEnv(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

} // namespace

TemporaryHome::TemporaryHome() {
    // mkdtemp writes the final name over the X's, so `pattern` is the real path only after the
    // call. If it fails, no variable has been changed yet.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "nerio-app-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    root_ = pattern;
    setEnv("HOME", root_.string());
    setEnv("XDG_DATA_HOME", (root_ / "data").string());
    setEnv("XDG_STATE_HOME", (root_ / "state").string());
    setEnv("XDG_CONFIG_HOME", (root_ / "config").string());
    setEnv("XDG_RUNTIME_DIR", (root_ / "runtime").string());
    setEnv("NERIO_ADMIN_DATA_DIR", (root_ / "server-data").string());
    // Only the runtime folder is made; the other paths are set but do not exist yet.
    std::filesystem::create_directories(root_ / "runtime");
}

TemporaryHome::~TemporaryHome() {
    // Backwards, so that a variable set twice ends with its oldest saved value, the one from
    // before the test.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
    // The form with an error code does not throw, which would end the program in a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void TemporaryHome::setEnv(const std::string& name, const std::optional<std::string>& value) {
    saved_.emplace_back(name, getEnv(name));
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

bool serveUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // Asked once more, so a condition met during the last round still counts after the deadline.
    return done();
}

} // namespace nerio::test
