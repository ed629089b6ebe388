#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace nerio {

// Keeps server.log within its limit while the server writes to it, without the server's help:
// the head of the log moves to a new server.1.log piece by piece, each piece copied and then
// cut out of server.log in place, so every byte ends up in exactly one of the two files. A
// small record beside the log says which piece is on its way, so that a trim cut short by a
// kill is settled by the next one. The work runs on a thread of its own; the caller pays for
// a stat or two when nothing is due.
class LogTrimmer {
public:
    static constexpr std::uint64_t defaultLimit = 20 * 1024 * 1024;
    // What moves at a time: all a trim needs of free space beyond its small record.
    static constexpr std::uint64_t pieceSize = 1024 * 1024;

    // `log` and `previous` lie in the same folder.
    LogTrimmer(std::filesystem::path log, std::filesystem::path previous, std::uint64_t limit);
    ~LogTrimmer(); // waits for a trim under way

    LogTrimmer(const LogTrimmer&) = delete;
    LogTrimmer& operator=(const LogTrimmer&) = delete;

    std::uint64_t limit() const { return limit_; }

    // Starts a trim when the log is over the limit, or an earlier one is left to finish, and
    // none is under way. Also looks at how much room the log's disk has left.
    void trimIfNeeded();

    // Waits for a trim under way.
    void finish();

    // Waits for a trim under way and settles one that was cut short, so that the caller may
    // rename the log; forgetTrim() after such a rename.
    void settle();
    void forgetTrim();

    // The disk holding the log is full: less room than a trim needs, or no more than there
    // was after a trim failed for want of it. Looked at at each trimIfNeeded(), so the notice
    // goes as soon as room comes back, server running or not. Said once on stderr each time
    // it becomes true.
    bool diskFull() const { return diskFull_.load(std::memory_order_relaxed); }

    enum class Outcome {
        nothingToDo,    // within the limit, no cut possible yet, or the log changed under it
        trimmed,        // the head went to `previous`
        cannotCollapse, // the file system cannot cut a file's head; nothing changed
        failed,         // some other error; nothing was lost, and the next trim goes on
    };
    struct Result {
        Outcome outcome = Outcome::nothingToDo;
        std::uint64_t cut = 0; // bytes moved from the log to `previous`
        int error = 0;         // errno for cannotCollapse and failed
    };

    // The steps of a trim after which a test may abandon it, as a kill would.
    enum class Step { oldGenerationRemoved, recordWritten, pieceCopied, pieceCut };
    using StopAt = std::function<bool(Step)>;

    // One trim, on the calling thread: first settles one cut short, then moves the head. The
    // cut lies on a block boundary (the file system can cut nothing else) and, wherever one
    // leaves the log within its limit, just after a line end, so that server.1.log ends with a
    // whole line. A log emptied, shortened, replaced or deleted meanwhile ends the trim.
    static Result trim(const std::filesystem::path& log, const std::filesystem::path& previous,
                       std::uint64_t limit, const StopAt& stopAt = {});

    // Settles a trim cut short: the piece on its way ends up in exactly one file. The record
    // stays while the trim has more to move, so that the next trim goes on with the same
    // server.1.log.
    static void recover(const std::filesystem::path& log, const std::filesystem::path& previous);

    // The record of the trim under way, beside the log.
    static std::filesystem::path recordFile(const std::filesystem::path& log);

private:
    void run();
    void openFolder();

    std::filesystem::path log_;
    std::string logName_;
    // The log's folder, opened once so that a tick looks at it without walking the path;
    // opened again at each launch, and while the log is missing.
    int folder_ = -1;
    std::filesystem::path previous_;
    std::uint64_t limit_;
    std::thread worker_;
    std::atomic<bool> busy_{false};
    std::atomic<bool> collapseRefused_{false};
    std::atomic<bool> unsettled_{false}; // a record may be waiting for the next trim
    // The room the disk had after the last trim failed for want of it.
    static constexpr std::uint64_t noFailure = 0;
    std::atomic<std::uint64_t> roomAtFailure_{noFailure};
    std::atomic<bool> diskFull_{false};
};

} // namespace nerio
