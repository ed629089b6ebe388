/*
 * Opens the server's log for a launch: settles any trim and rotates a log over the limit, then
 * appends a header and hands over the open descriptor.
 */
#include "ServerLog.h"

#include "LogFiles.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nerio {

namespace {

QString utcStamp(std::chrono::system_clock::time_point when) {
    // Formatted by hand rather than through a calendar object: it is on a relaunch's path.
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
    std::tm utc{};
    char text[32] = {};
    // The text takes 25 characters and its terminator, so it fits the 32 bytes; strftime returns 0
    // if it ever does not.
    if (::gmtime_r(&seconds, &utc) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc) == 0)
        return QStringLiteral("(unknown time)");
    return QString::fromLatin1(text);
}

} // namespace

ServerLog::ServerLog(std::filesystem::path folder, std::uint64_t limit)
    : folder_(std::move(folder))
    , trimmer_(file(), previous(), limit) {}

QByteArray ServerLog::header(const QString& version, const QString& program,
                             std::chrono::system_clock::time_point when) {
    // The leading line feed keeps the header off an unfinished last line.
    return (QStringLiteral("\n=== Nerio Admin launcher ") + version + QStringLiteral(" starting ") +
            program + QStringLiteral(" at ") + utcStamp(when) + QStringLiteral(" ===\n"))
        .toUtf8();
}

ServerLog::Opened ServerLog::openForLaunch(const QByteArray& header) {
    rotateIfNeeded();
    // With O_APPEND each write lands at the current end, even after the trimmer has cut the head
    // away; a kept offset would leave a hole.
    const int fd = ::open(file().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return {-1, errno};
    if (const int error = log_files::writeAll(fd, header)) {
        ::close(fd);
        return {-1, error};
    }
    return {fd, 0};
}

void ServerLog::rotateIfNeeded() {
    // A trim under way, or one a killed launcher left, is settled before the names change.
    trimmer_.settle();
    struct stat info {};
    // A log of exactly the limit stays, as does a missing one.
    if (::stat(file().c_str(), &info) != 0 ||
        static_cast<std::uint64_t>(info.st_size) <= trimmer_.limit())
        return;
    ::unlink(previous().c_str());
    ::rename(file().c_str(), previous().c_str());
    // settle() keeps the record of a trim with more to move, and that record names the log just
    // renamed.
    trimmer_.forgetTrim();
}

} // namespace nerio
