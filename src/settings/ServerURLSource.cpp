/*
 * Caches the server URL and reads the settings file again only when the path or the file's
 * identity has changed. Each serverURL call first settles the path from the environment, then
 * compares a fresh stat with identity_, and goes on to read only for a regular file within the
 * size limit. An unset identity_ means that url_ may not be reused, so the next call examines the
 * file again.
 */
#include "ServerURLSource.h"

#include "ServerSettings.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace nerio {
namespace {

// An unset variable and an empty one count as different.
bool sameVariable(const std::optional<std::string>& kept, const char* now) {
    return now == nullptr ? !kept.has_value() : kept.has_value() && *kept == now;
}

// Copied, because a later setenv may change the text getenv points to.
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

bool operator==(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::chrono::nanoseconds sinceEpoch(const timespec& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

} // namespace

bool ServerURLSource::same(const Identity& a, const Identity& b) {
    if (a.exists != b.exists)
        return false;
    // Two absent files match whatever their other fields hold.
    return !a.exists || (a.device == b.device && a.inode == b.inode && a.size == b.size &&
                         a.type == b.type && a.modified == b.modified && a.changed == b.changed);
}

const std::filesystem::path& ServerURLSource::settingsFile() {
    const char* dataDir = std::getenv("NERIO_ADMIN_DATA_DIR");
    // A relative data folder depends on the working folder too, so it is not kept.
    const bool keepable = dataDir == nullptr || *dataDir == '\0' || *dataDir == '/';
    if (located_ && keepable && sameVariable(dataDirVariable_, dataDir) &&
        sameVariable(dataHomeVariable_, std::getenv("XDG_DATA_HOME")) &&
        sameVariable(homeVariable_, std::getenv("HOME")))
        return file_;
    dataDirVariable_ = variable("NERIO_ADMIN_DATA_DIR");
    dataHomeVariable_ = variable("XDG_DATA_HOME");
    homeVariable_ = variable("HOME");
    std::filesystem::path file = ServerSettings::dataDirectory() / "appsettings.json";
    located_ = keepable;
    // Variables can change and still lead to the same file; the cached URL then stays usable.
    if (file != file_) {
        file_ = std::move(file);
        identity_.reset();
    }
    return file_;
}

WrittenURL ServerURLSource::serverURL() {
    const std::filesystem::path& file = settingsFile();
    Identity seen;
    struct stat info {};
    // Only the file type is taken from the mode; a permission change shows up in the status time
    // instead.
    if (::stat(file.c_str(), &info) == 0)
        seen = {
            info.st_dev,  info.st_ino,  info.st_size, static_cast<mode_t>(info.st_mode & S_IFMT),
            info.st_mtim, info.st_ctim, true};
    if (identity_ && same(*identity_, seen))
        return url_;
    if (!seen.exists || !S_ISREG(seen.type)) {
        // Nothing to read: the answer stays the default until something appears there.
        identity_ = seen;
        url_ = ServerSettings::defaultURL();
        return url_;
    }
    if (seen.size > ServerSettings::settingsSizeLimit) {
        identity_ = seen;
        url_ = ServerSettings::defaultURL();
        tellTooLarge();
        return url_;
    }
    return read(seen);
}

void ServerURLSource::tellTooLarge() {
    if (std::exchange(tooLargeTold_, true))
        return;
    std::fprintf(
        stderr, "nerio-admin-launcher: %s is larger than %lld MiB and is not read; using %s\n",
        file_.c_str(), static_cast<long long>(ServerSettings::settingsSizeLimit / (1024 * 1024)),
        ServerSettings::defaultURL().text.toUtf8().constData());
}

WrittenURL ServerURLSource::read(const Identity& seen) {
    timespec began{};
    ::clock_gettime(CLOCK_REALTIME, &began);
    // Cleared before anything can fail, so each exit below without a result leaves the default URL
    // in place.
    identity_.reset();
    url_ = ServerSettings::defaultURL();

    ++reads_;
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat info {};
    // The path may have come to name something else since the stat, so the opened file is checked
    // itself.
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        // Unreadable: kept as it is until it changes (a chmod changes the status time).
        identity_ = seen;
        return url_;
    }
    // Taken from the descriptor, so it describes the file the bytes come from. If the path names
    // another file by the next call, the identities differ and that one is read.
    const Identity opened{info.st_dev,  info.st_ino,  info.st_size, static_cast<mode_t>(S_IFREG),
                          info.st_mtim, info.st_ctim, true};
    const std::optional<QByteArray> bytes = opened.size <= ServerSettings::settingsSizeLimit
                                                ? ServerSettings::readSettings(fd, opened.size)
                                                : std::nullopt;
    ::close(fd);
    if (bytes) {
        // A successful read allows the message again, should the file later grow too large.
        tooLargeTold_ = false;
        url_ = ServerSettings::serverURL(*bytes);
    } else if (opened.size > ServerSettings::settingsSizeLimit) {
        tellTooLarge();
    }

    // A change made within the same timestamp as this reading would leave the identity as it
    // is, so such a file is read once more next time.
    const bool wholeSeconds = opened.modified.tv_nsec == 0 && opened.changed.tv_nsec == 0;
    // Two timestamps without a fraction are taken to come from a file system that keeps whole
    // seconds, which needs a longer wait.
    const std::chrono::nanoseconds settle =
        wholeSeconds ? std::chrono::nanoseconds(std::chrono::seconds(2)) : settleTime;
    const auto latest = std::max(sinceEpoch(opened.modified), sinceEpoch(opened.changed));
    // With whole seconds, a file changed at 100 s and read at 101.5 s is not kept, since 102 is
    // not below 101.5; a read at 102.5 s keeps it. A file dated ahead of the clock is read on
    // every call until the clock has passed it.
    if (latest + settle < sinceEpoch(began))
        identity_ = opened;
    return url_;
}

} // namespace nerio
