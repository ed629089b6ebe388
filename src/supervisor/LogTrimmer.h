#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <thread>

namespace nerio {

// Keeps server.log within its limit while the server writes to it, without the server's help:
// the head of the log is copied to server.1.log and then cut out of server.log in place, so
// every byte ends up in exactly one of the two files. The work runs on a thread of its own;
// the caller only pays for one stat when nothing is due.
class LogTrimmer {
public:
    static constexpr std::uint64_t defaultLimit = 20 * 1024 * 1024;

    // `log` and `previous` lie in the same folder.
    LogTrimmer(std::filesystem::path log, std::filesystem::path previous, std::uint64_t limit);
    ~LogTrimmer(); // waits for a trim under way

    LogTrimmer(const LogTrimmer&) = delete;
    LogTrimmer& operator=(const LogTrimmer&) = delete;

    std::uint64_t limit() const { return limit_; }

    // Starts a trim when the log is over the limit and none is under way.
    void trimIfNeeded();

    // Waits for a trim under way, so the caller may rename or reopen the log.
    void finish();

    enum class Outcome {
        nothingToDo,    // within the limit, or no cut possible yet
        trimmed,        // the head went to `previous`
        cannotCollapse, // the file system cannot cut a file's head; nothing changed
        failed,         // some other error; nothing was lost
    };
    struct Result {
        Outcome outcome = Outcome::nothingToDo;
        std::uint64_t cut = 0; // bytes moved from the log to `previous`
        int error = 0;         // errno for cannotCollapse and failed
    };

    // One trim, on the calling thread. The cut lies on a block boundary (the file system can
    // cut nothing else) and, wherever one exists, just after a line end, so that server.1.log
    // ends with a whole line; it never reaches past the last complete line.
    static Result trim(const std::filesystem::path& log, const std::filesystem::path& previous,
                       std::uint64_t limit);

private:
    void run(std::uint64_t size);

    std::filesystem::path log_;
    std::filesystem::path previous_;
    std::uint64_t limit_;
    std::thread worker_;
    std::atomic<bool> busy_{false};
    std::atomic<bool> collapseRefused_{false};
    std::atomic<std::uint64_t> retryAbove_{0};
};

} // namespace nerio
