#pragma once

#include <filesystem>
#include <string>

namespace nerio {

// One launcher per user: an advisory lock held for the life of the process. The kernel drops
// it when the process ends, however it ends, so a killed launcher never blocks the next one.
class SingleInstanceLock {
public:
    enum class Outcome {
        acquired,
        heldElsewhere, // another launcher holds it
        unavailable,   // the lock file could not be opened or locked; error() says why
    };

    // Takes the lock at `file`, creating the file (and a missing parent folder) if needed.
    static SingleInstanceLock acquire(const std::filesystem::path& file);

    // $XDG_RUNTIME_DIR/com.nerio.admin.launcher.lock, else the same name next to the process
    // record.
    static std::filesystem::path defaultFile();

    SingleInstanceLock(SingleInstanceLock&& other) noexcept;
    SingleInstanceLock& operator=(SingleInstanceLock&& other) noexcept;
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
    ~SingleInstanceLock();

    Outcome outcome() const { return outcome_; }
    const std::string& error() const { return error_; }

private:
    SingleInstanceLock(Outcome outcome, int fd, std::string error);

    Outcome outcome_;
    int fd_ = -1;
    std::string error_;
};

} // namespace nerio
