/*
 * Takes an exclusive flock without waiting and hands the open descriptor to the returned object;
 * closing that descriptor releases the lock. Only the acquired outcome holds a descriptor, the
 * other two carry -1. The file stays on disk afterwards, which blocks nobody, since the flock
 * counts and not the file's existence.
 */
#include "SingleInstanceLock.h"

#include "AtomicFile.h"
#include "XdgPaths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace nerio {
namespace {

constexpr const char* lockName = "com.nerio.admin.launcher.lock";

std::string systemError(const std::filesystem::path& file, int error) {
    return file.string() + ": " + std::strerror(error);
}

} // namespace

std::filesystem::path SingleInstanceLock::defaultFile() {
    if (const auto runtime = xdg::runtimeDir())
        return *runtime / lockName;
    return xdg::dataHome() / "nerio-admin-desktop" / lockName;
}

SingleInstanceLock SingleInstanceLock::acquire(const std::filesystem::path& file) {
    const auto folder = file.parent_path();
    // Private like everything else the launcher creates; a failure shows when opening.
    if (!folder.empty())
        AtomicFile::createFolders(folder);

    // Close-on-exec: a server that inherited the lock would outlive a killed launcher and
    // lock every later one out.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return {Outcome::unavailable, -1, systemError(file, errno)};

    // Only an interruption by a signal is retried; with LOCK_NB a lock held elsewhere fails at
    // once with EWOULDBLOCK.
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        return {Outcome::acquired, fd, {}};

    // Saved first, because close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
        return {Outcome::heldElsewhere, -1, {}};
    return {Outcome::unavailable, -1, systemError(file, error)};
}

SingleInstanceLock::SingleInstanceLock(Outcome outcome, int fd, std::string error)
    : outcome_(outcome)
    , fd_(fd)
    , error_(std::move(error)) {}

// The source is left with -1, so its destructor does not close the descriptor and drop the lock
// that has just moved here.
SingleInstanceLock::SingleInstanceLock(SingleInstanceLock&& other) noexcept
    : outcome_(other.outcome_)
    , fd_(std::exchange(other.fd_, -1))
    , error_(std::move(other.error_)) {}

SingleInstanceLock& SingleInstanceLock::operator=(SingleInstanceLock&& other) noexcept {
    // Without this check, assigning an object to itself would close its own descriptor and keep
    // the dead number. A lock already held here is released before the other one is taken over.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        outcome_ = other.outcome_;
        fd_ = std::exchange(other.fd_, -1);
        error_ = std::move(other.error_);
    }
    return *this;
}

SingleInstanceLock::~SingleInstanceLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace nerio
