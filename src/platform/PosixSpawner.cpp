#include "PosixSpawner.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_set>

namespace nerio {
namespace {

std::string describe(int error) {
    return std::strerror(error);
}

// glibc 2.36 declares pidfd_open without C linkage, so C++ cannot link against it.
int openPidfd(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// waitid on the child's pidfd, retried when a signal interrupts it.
int waitForChild(int pidfd, siginfo_t& info, int options) {
    int result = 0;
    do {
        info = siginfo_t{};
        result = waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, options);
    } while (result != 0 && errno == EINTR);
    return result;
}

int exitCode(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED)
        return info.si_status;
    return 128 + info.si_status;
}

// Watches one child until it has been reaped. It outlives its ChildProcess when that handle
// is dropped first, so that no child is ever left a zombie.
class Reaper {
public:
    Reaper(int pidfd, ProcessSpawner::ExitHandler onExit)
        : pidfd_(pidfd)
        , onExit_(std::move(onExit))
        , notifier_(pidfd, QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, &notifier_,
                         [this] { childMayHaveEnded(); });
    }

    ~Reaper() {
        if (pidfd_ >= 0)
            ::close(pidfd_);
    }

    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;

    bool isRunning() const {
        if (pidfd_ < 0)
            return false;
        siginfo_t info{};
        // WNOWAIT leaves the zombie for the notifier to reap and report.
        if (waitForChild(pidfd_, info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return false;
        return info.si_pid == 0;
    }

    // The handle is gone: no report any more; the reaper deletes itself once the child has
    // been reaped.
    void abandon() {
        onExit_ = nullptr;
        abandoned_ = true;
        if (pidfd_ < 0 && !reporting_)
            delete this;
        else
            abandonedReapers().insert(this);
    }

private:
    void childMayHaveEnded() {
        siginfo_t info{};
        int code = -1;
        if (waitForChild(pidfd_, info, WEXITED | WNOHANG) == 0) {
            if (info.si_pid == 0)
                return;
            code = exitCode(info);
        }
        // Otherwise someone else reaped it (SIGCHLD ignored): it is gone, its status unknown,
        // and an end we cannot explain is no clean exit.
        notifier_.setEnabled(false);
        ::close(pidfd_);
        pidfd_ = -1;

        if (auto handler = std::move(onExit_); handler) {
            onExit_ = nullptr;
            // The handler may destroy the ChildProcess, which then only marks us abandoned.
            reporting_ = true;
            handler(code);
            reporting_ = false;
        }
        if (abandoned_) {
            abandonedReapers().erase(this);
            delete this;
        }
    }

    // Reapers whose handle is gone stay listed here until their child ends, so that one still
    // waiting when the launcher exits is known to be kept on purpose.
    static std::unordered_set<Reaper*>& abandonedReapers() {
        static auto* reapers = new std::unordered_set<Reaper*>;
        return *reapers;
    }

    int pidfd_;
    ProcessSpawner::ExitHandler onExit_;
    QSocketNotifier notifier_;
    bool abandoned_ = false;
    bool reporting_ = false;
};

class PosixChild : public ChildProcess {
public:
    PosixChild(pid_t pid, Reaper* reaper)
        : pid_(pid)
        , reaper_(reaper) {}
    ~PosixChild() override { reaper_->abandon(); }

    PosixChild(const PosixChild&) = delete;
    PosixChild& operator=(const PosixChild&) = delete;

    pid_t pid() const override { return pid_; }
    bool isRunning() const override { return reaper_->isRunning(); }

private:
    pid_t pid_;
    Reaper* reaper_;
};

class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
    }
    ~SpawnSetup() {
        posix_spawnattr_destroy(&attributes_);
        posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Returns 0 or the error number.
    int prepare(const SpawnRequest& request) {
        // The output descriptor goes first: it may itself be 0, 1 or 2.
        if (int error = posix_spawn_file_actions_adddup2(&actions_, request.outputFd, 1))
            return error;
        if (int error = posix_spawn_file_actions_adddup2(&actions_, request.outputFd, 2))
            return error;
        if (int error = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0))
            return error;
        if (int error =
                posix_spawn_file_actions_addchdir_np(&actions_, request.workingDirectory.c_str()))
            return error;
        if (int error = posix_spawn_file_actions_addclosefrom_np(&actions_, 3))
            return error;

        // Whatever handlers and mask the launcher has must not reach the server, not even for
        // a signal sent a moment after the spawn.
        sigset_t all;
        sigfillset(&all);
        sigset_t none;
        sigemptyset(&none);
        if (int error = posix_spawnattr_setsigdefault(&attributes_, &all))
            return error;
        if (int error = posix_spawnattr_setsigmask(&attributes_, &none))
            return error;
        // Its own process group keeps a terminal's Ctrl-C or hang-up off the server.
        if (int error = posix_spawnattr_setpgroup(&attributes_, 0))
            return error;
        const auto flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP;
        return posix_spawnattr_setflags(&attributes_, static_cast<short>(flags));
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

} // namespace

SpawnResult PosixSpawner::spawn(const SpawnRequest& request, ExitHandler onExit) {
    if (request.outputFd < 0 || fcntl(request.outputFd, F_GETFD) == -1)
        return {nullptr, describe(EBADF)};

    SpawnSetup setup;
    if (int error = setup.prepare(request))
        return {nullptr, describe(error)};

    std::vector<char*> environment;
    environment.reserve(request.environment.size() + 1);
    for (const std::string& entry : request.environment)
        environment.push_back(const_cast<char*>(entry.c_str()));
    environment.push_back(nullptr);

    // The child changes folder before exec, so a relative program would be looked up there.
    std::error_code ignored;
    std::string program = std::filesystem::absolute(request.program, ignored).string();
    char* argv[] = {program.data(), nullptr};

    pid_t pid = 0;
    if (int error = posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), argv,
                                environment.data()))
        return {nullptr, describe(error)};

    const int pidfd = openPidfd(pid);
    if (pidfd < 0) {
        // A child whose end we could never learn of would be neither supervised nor reaped.
        const int error = errno;
        ::kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
        }
        return {nullptr, describe(error)};
    }

    auto* reaper = new Reaper(pidfd, std::move(onExit));
    return {std::make_unique<PosixChild>(pid, reaper), {}};
}

} // namespace nerio
