/*
 * Copies a log file to an output callback, once through print or continuously through start. Both
 * open the file by name, choose an offset and read to the end; start then sets watches whose
 * signals, like the timer that runs while the folder cannot be watched, lead to update. The
 * descriptor, its device and inode, and the read position carry over between updates and tell a
 * replaced file from one that grew. Following needs a running event loop.
 */
#include "LogFollower.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nerio {
namespace {

constexpr off_t blockSize = 64 * 1024;

} // namespace

LogFollower::LogFollower(std::filesystem::path file, Output output, QObject* parent)
    : QObject(parent)
    , file_(std::move(file))
    , output_(std::move(output)) {
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &LogFollower::update);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &LogFollower::update);
    missingFolder_.setInterval(std::chrono::seconds(1));
    connect(&missingFolder_, &QTimer::timeout, this, &LogFollower::update);
}

LogFollower::~LogFollower() {
    closeFile();
}

bool LogFollower::print(std::optional<qint64> lines) {
    const bool found = openByName(lines);
    closeFile();
    return found;
}

bool LogFollower::start(std::optional<qint64> lines) {
    const bool found = openByName(lines);
    watch();
    return found;
}

// Scans backwards in blocks, counting newlines, and returns the offset just past the one before
// the wanted lines. For "a\nb\nc\n" (size 6) and 2 lines, the newline at 5 is skipped, those at 3
// and 1 are counted, and the result is 2, the start of "b". With fewer lines than asked for, the
// result is 0.
off_t LogFollower::startOfLastLines(int fd, off_t size, qint64 lines) {
    if (lines <= 0)
        return size;
    std::array<char, blockSize> block;
    off_t end = size;
    bool last = true; // the file's final newline ends the last line; it does not start one
    while (end > 0) {
        const off_t begin = std::max<off_t>(0, end - blockSize);
        const auto length = static_cast<size_t>(end - begin);
        if (::pread(fd, block.data(), length, begin) != static_cast<ssize_t>(length))
            return 0;
        for (size_t i = length; i-- > 0;) {
            if (block[i] != '\n')
                continue;
            if (last && begin + static_cast<off_t>(i) == size - 1)
                continue;
            if (--lines == 0)
                return begin + static_cast<off_t>(i) + 1;
        }
        last = false;
        end = begin;
    }
    return 0;
}

// Without a line count reading starts at 0; a count of 0 starts at the end. On failure fd_ stays
// -1, which makes update try again.
bool LogFollower::openByName(std::optional<qint64> lines) {
    closeFile();
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    ::fstat(fd, &info);
    fd_ = fd;
    // Taken from the descriptor, not the name, so a rename after the open cannot mix up two files'
    // identities.
    device_ = info.st_dev;
    inode_ = info.st_ino;
    position_ = lines ? startOfLastLines(fd, info.st_size, *lines) : 0;
    readToEnd();
    return true;
}

void LogFollower::readToEnd() {
    if (fd_ < 0)
        return;
    std::array<char, blockSize> buffer;
    for (;;) {
        const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), position_);
        if (n <= 0)
            return;
        position_ += n;
        // The view points into the buffer that the next read overwrites, so it is good only during
        // the callback.
        output_(std::string_view(buffer.data(), static_cast<size_t>(n)));
    }
}

void LogFollower::update() {
    // What the old file got before the rotation comes first.
    readToEnd();
    struct stat byName {};
    if (::stat(file_.c_str(), &byName) == 0) {
        if (fd_ < 0 || byName.st_dev != device_ || byName.st_ino != inode_) {
            // A new file under the name is read from its start, whatever line count the follower
            // began with.
            openByName(std::nullopt);
        } else {
            struct stat open {};
            if (::fstat(fd_, &open) == 0 && open.st_size < position_) {
                position_ = 0; // truncated in place
                readToEnd();
            }
        }
    }
    watch();
}

void LogFollower::watch() {
    const QString file = QString::fromStdString(file_.string());
    const QString folder = QString::fromStdString(file_.parent_path().string());
    // A rename drops the watch on the file, so it is set again on whatever now has the name.
    if (std::filesystem::exists(file_) && !watcher_.files().contains(file))
        watcher_.addPath(file);
    if (!watcher_.directories().contains(folder) &&
        std::filesystem::is_directory(file_.parent_path()))
        watcher_.addPath(folder);
    // The folder's watch reports a log created or renamed into place. Until it can be set, the
    // timer calls update every second.
    if (watcher_.directories().contains(folder))
        missingFolder_.stop();
    else if (!missingFolder_.isActive())
        missingFolder_.start();
}

void LogFollower::closeFile() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

} // namespace nerio
