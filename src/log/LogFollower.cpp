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
constexpr std::size_t tailLength = 4096;

// Bytes [begin, end) of a file; shorter where it ends first.
std::string readRange(int fd, off_t begin, off_t end) {
    std::string text(static_cast<std::size_t>(std::max<off_t>(0, end - begin)), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n =
            ::pread(fd, text.data() + done, text.size() - done, begin + static_cast<off_t>(done));
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    return text;
}

// Just past the last `needle` that lies wholly before `limit`, or -1.
off_t lastEndOf(int fd, off_t limit, std::string_view needle) {
    constexpr off_t window = 1024 * 1024;
    const auto length = static_cast<off_t>(needle.size());
    for (off_t end = limit; end >= length;) {
        const off_t begin = std::max<off_t>(0, end - window);
        const std::string chunk = readRange(fd, begin, end);
        if (const auto at = chunk.rfind(needle); at != std::string::npos)
            return begin + static_cast<off_t>(at) + length;
        if (begin == 0)
            break;
        end = begin + length - 1;
    }
    return -1;
}

// The older generation beside a log: server.log's is server.1.log.
std::filesystem::path olderGeneration(const std::filesystem::path& file) {
    return file.parent_path() / (file.stem().string() + ".1" + file.extension().string());
}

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

bool LogFollower::openByName(std::optional<qint64> lines) {
    closeFile();
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    ::fstat(fd, &info);
    fd_ = fd;
    device_ = info.st_dev;
    inode_ = info.st_ino;
    position_ = lines ? startOfLastLines(fd, info.st_size, *lines) : 0;
    tail_ = readRange(fd, std::max<off_t>(0, position_ - off_t(tailLength)), position_);
    readToEnd();
    return true;
}

void LogFollower::readToEnd() {
    if (fd_ < 0)
        return;
    std::array<char, blockSize> buffer;
    for (;;) {
        if (!inPlace())
            findPlace();
        const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), position_);
        if (n <= 0)
            return;
        if (!inPlace())
            continue; // cut while we read: read again from where the bytes went
        position_ += n;
        pass(std::string_view(buffer.data(), static_cast<size_t>(n)));
    }
}

void LogFollower::pass(std::string_view text) {
    if (text.empty())
        return;
    output_(text);
    if (text.size() >= tailLength) {
        tail_.assign(text.substr(text.size() - tailLength));
        return;
    }
    tail_ += text;
    if (tail_.size() > tailLength)
        tail_.erase(0, tail_.size() - tailLength);
}

// The bytes just before our place are still the ones last written: nothing was cut or
// truncated before it.
bool LogFollower::inPlace() {
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || info.st_size < position_)
        return false;
    // Near the start only the end of what we wrote is in this file; the rest came before it.
    const off_t length = std::min(static_cast<off_t>(tail_.size()), position_);
    return readRange(fd_, position_ - length, position_) ==
           std::string_view(tail_).substr(tail_.size() - static_cast<std::size_t>(length));
}

void LogFollower::findPlace() {
    // A cut that took less than we had read: the last bytes written are further up.
    struct stat info {};
    ::fstat(fd_, &info);
    if (!tail_.empty()) {
        if (const off_t end = lastEndOf(fd_, std::min(position_, info.st_size), tail_); end >= 0) {
            position_ = end;
            return;
        }
        if (findPlaceAcross())
            return;
    }
    position_ = 0; // truncated in place
    tail_.clear();
}

// A cut that took what we had not read yet: it now ends the older generation, which may also
// hold the start of the next piece, copied there and not yet cut.
bool LogFollower::findPlaceAcross() {
    const int older = ::open(olderGeneration(file_).c_str(), O_RDONLY | O_CLOEXEC);
    if (older < 0)
        return false;
    bool found = false;
    for (int attempt = 0; attempt < 10 && !found; ++attempt) {
        struct stat before {};
        struct stat log {};
        ::fstat(older, &before);
        ::fstat(fd_, &log);
        const std::string head = readRange(fd_, 0, std::min<off_t>(log.st_size, 256));
        // Where server.log's head begins in the older generation, if its copy is there.
        off_t seam = before.st_size;
        if (!head.empty()) {
            const off_t from = std::max<off_t>(0, before.st_size - 2 * 1024 * 1024);
            const auto at = readRange(older, from, before.st_size).find(head);
            if (at != std::string::npos)
                seam = from + static_cast<off_t>(at);
        }
        off_t olderFrom = -1;
        off_t logFrom = -1;
        for (const off_t window : {off_t(64 * 1024), off_t(4 * 1024 * 1024), seam}) {
            const off_t start = std::max<off_t>(0, seam - window);
            const std::string joined =
                readRange(older, start, seam) + readRange(fd_, 0, std::min(log.st_size, window));
            const auto split = static_cast<std::size_t>(seam - start);
            const auto at = split > 0 ? joined.rfind(tail_, split - 1) : std::string::npos;
            if (at != std::string::npos) {
                const auto end = at + tail_.size();
                if (end <= split)
                    olderFrom = start + static_cast<off_t>(end);
                else
                    logFrom = static_cast<off_t>(end - split);
                break;
            }
            if (start == 0)
                break;
        }
        if (olderFrom < 0 && logFrom < 0)
            break;
        // Both files were read at one moment only if neither moved meanwhile.
        struct stat after {};
        ::fstat(older, &after);
        if (after.st_size != before.st_size || after.st_ino != before.st_ino ||
            readRange(fd_, 0, static_cast<off_t>(head.size())) != head)
            continue;
        found = true;
        for (off_t at = olderFrom; olderFrom >= 0 && at < seam;) {
            const std::string chunk = readRange(older, at, std::min(seam, at + blockSize));
            if (chunk.empty())
                break;
            at += static_cast<off_t>(chunk.size());
            pass(chunk);
        }
        position_ = olderFrom >= 0 ? 0 : logFrom;
    }
    ::close(older);
    return found;
}

void LogFollower::update() {
    // What the old file got before the rotation comes first.
    readToEnd();
    struct stat byName {};
    if (::stat(file_.c_str(), &byName) == 0 &&
        (fd_ < 0 || byName.st_dev != device_ || byName.st_ino != inode_))
        openByName(std::nullopt);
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
