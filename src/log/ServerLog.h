#pragma once

#include "LogTrimmer.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <filesystem>

namespace nerio {

// The server's log: server.log and its older generation server.1.log in one folder, the header
// line before each launch, the rotation at a launch, and the trim while the server writes.
class ServerLog {
public:
    static constexpr std::uint64_t defaultLimit = LogTrimmer::defaultLimit;

    ServerLog(std::filesystem::path folder, std::uint64_t limit);

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path file() const { return folder_ / "server.log"; }
    std::filesystem::path previous() const { return folder_ / "server.1.log"; }

    // The line that opens each launch's part of the log.
    static QByteArray header(const QString& version, const QString& program,
                             std::chrono::system_clock::time_point when);

    struct Opened {
        int fd = -1;   // for the server to append to; the caller closes it
        int error = 0; // errno when there is no descriptor
    };
    // Before a launch, in an existing folder: server.log becomes server.1.log when over the
    // limit, then it is opened for appending and the header written. A log that takes no header
    // would take none of the server's output either, so that is an error too.
    Opened openForLaunch(const QByteArray& header);

    // At a health tick: trims while the server writes, and looks at the room left.
    void trimIfNeeded() { trimmer_.trimIfNeeded(); }
    bool diskFull() const { return trimmer_.diskFull(); }

private:
    void rotateIfNeeded();

    std::filesystem::path folder_;
    LogTrimmer trimmer_;
};

} // namespace nerio
