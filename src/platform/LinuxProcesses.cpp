#include "LinuxProcesses.h"

#include "SmallFile.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace nerio {
namespace {

std::chrono::nanoseconds clockNow(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// glibc 2.36 declares pidfd_open without C linkage, so C++ cannot link against it.
int openPidfd(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int sendSignal(int pidfd, int signal) {
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// A pidfd turns readable when its process has ended; the end is reported from a task of its
// own, so that the handler may drop this handle.
class PidfdProcess : public HeldProcess {
public:
    PidfdProcess(pid_t pid, int pidfd, SystemProcesses::EndHandler onExit)
        : pid_(pid)
        , pidfd_(pidfd)
        , onExit_(std::move(onExit))
        , notifier_(pidfd, QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, &notifier_, [this] {
            notifier_.setEnabled(false);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [this, life = std::weak_ptr(life_)] {
                    if (life.expired())
                        return;
                    if (auto handler = std::exchange(onExit_, nullptr))
                        handler();
                },
                Qt::QueuedConnection);
        });
    }

    ~PidfdProcess() override {
        life_.reset();
        ::close(pidfd_);
    }

    PidfdProcess(const PidfdProcess&) = delete;
    PidfdProcess& operator=(const PidfdProcess&) = delete;

    pid_t pid() const override { return pid_; }

    bool isAlive() const override {
        pollfd ended{pidfd_, POLLIN, 0};
        return ::poll(&ended, 1, 0) == 0 && sendSignal(pidfd_, 0) == 0;
    }

    void signal(int signal) override { sendSignal(pidfd_, signal); }

private:
    pid_t pid_;
    int pidfd_;
    SystemProcesses::EndHandler onExit_;
    QSocketNotifier notifier_;
    std::shared_ptr<const bool> life_ = std::make_shared<const bool>(true);
};

// Between exec's switch to the new program and the setting up of its stack, which may be
// after posix_spawn has returned to the parent, a process shows an empty environment. That
// lasts microseconds unless the process is preempted there, so an empty one is looked at
// again for up to a tenth of a second; a process whose environment is really empty costs
// that wait and nothing else.
std::optional<std::string> readEnvironment(const std::string& folder) {
    constexpr int attempts = 100;
    for (int attempt = 1;; ++attempt) {
        auto environment = readSmallFile(folder + "/environ", 1024 * 1024);
        if (!environment || !environment->empty() || attempt == attempts)
            return environment;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

int LinuxProcesses::kill(pid_t pid, int signal) {
    return ::kill(pid, signal) == 0 ? 0 : -1;
}

std::optional<unsigned long long> LinuxProcesses::startTicksSinceBoot(std::string_view statText) {
    // The command name in parentheses may itself hold spaces and ')'.
    const auto close = statText.rfind(')');
    if (close == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = statText.substr(close + 1);

    // Field 22 is the 20th field after the name: state is field 3.
    constexpr int fieldsToSkip = 22 - 3;
    for (int field = 0;; ++field) {
        const auto begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(begin);
        const auto end = std::min(rest.find(' '), rest.size());
        if (field == fieldsToSkip) {
            const std::string_view digits = rest.substr(0, end);
            unsigned long long ticks = 0;
            const auto [last, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), ticks);
            if (error != std::errc() || last != digits.data() + digits.size() || digits.empty() ||
                digits.front() == '-' || digits.front() == '+')
                return std::nullopt;
            return ticks;
        }
        rest.remove_prefix(end);
    }
}

std::optional<std::chrono::microseconds> LinuxProcesses::startTime(pid_t pid) {
    if (pid <= 0)
        return std::nullopt;
    const auto text = readSmallFile("/proc/" + std::to_string(pid) + "/stat", 64 * 1024);
    if (!text)
        return std::nullopt;
    const auto ticks = startTicksSinceBoot(*text);
    const long perSecond = sysconf(_SC_CLK_TCK);
    if (!ticks || perSecond <= 0)
        return std::nullopt;

    const auto hz = static_cast<unsigned long long>(perSecond);
    // Beyond a century of uptime the field is garbage, and the sum below could overflow.
    constexpr unsigned long long centuryInSeconds = 100ULL * 366 * 24 * 3600;
    if (*ticks / hz > centuryInSeconds)
        return std::nullopt;
    const auto sinceBoot =
        std::chrono::seconds(static_cast<long long>(*ticks / hz)) +
        std::chrono::nanoseconds(static_cast<long long>((*ticks % hz) * 1'000'000'000ULL / hz));

    // Boot time on the wall clock, read now, so that a wall clock set since boot counts.
    const auto bootOnWallClock = clockNow(CLOCK_REALTIME) - clockNow(CLOCK_BOOTTIME);
    return std::chrono::duration_cast<std::chrono::microseconds>(bootOnWallClock + sinceBoot);
}

std::unique_ptr<HeldProcess> LinuxProcesses::hold(pid_t pid, EndHandler onEnd) {
    if (pid <= 0)
        return nullptr;
    const int pidfd = openPidfd(pid);
    if (pidfd < 0)
        return nullptr;
    return std::make_unique<PidfdProcess>(pid, pidfd, std::move(onEnd));
}

std::optional<pid_t> LinuxProcesses::processGroup(pid_t pid) {
    if (pid <= 0)
        return std::nullopt;
    const pid_t group = ::getpgid(pid);
    if (group < 0)
        return std::nullopt;
    return group;
}

int LinuxProcesses::killGroup(pid_t group, int signal) {
    // A group id of 0 or 1 would reach our own group or every process we may signal.
    if (group <= 1)
        return -1;
    return ::kill(-group, signal) == 0 ? 0 : -1;
}

std::optional<uid_t> LinuxProcesses::realUserId(std::string_view statusText) {
    // "Uid:" then the real, effective, saved and file-system user ids.
    constexpr std::string_view label = "Uid:";
    for (std::size_t line = 0; line < statusText.size();) {
        const auto next = std::min(statusText.find('\n', line), statusText.size());
        std::string_view text = statusText.substr(line, next - line);
        line = next + 1;
        if (!text.starts_with(label))
            continue;
        text.remove_prefix(label.size());
        text.remove_prefix(std::min(text.find_first_not_of(" \t"), text.size()));
        const std::string_view digits = text.substr(0, text.find_first_of(" \t"));
        uid_t user = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), user);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
            return std::nullopt;
        return user;
    }
    return std::nullopt;
}

std::optional<RunningProgram> LinuxProcesses::describe(pid_t pid,
                                                       const std::filesystem::path* program) {
    // The start time first: whatever is read after it about a process that took the pid over
    // meanwhile shows up as a later start when the process is held.
    const auto started = startTime(pid);
    if (!started)
        return std::nullopt;
    const std::string folder = "/proc/" + std::to_string(pid);
    // The real user: root may read and signal anyone's processes, and must not take them.
    const auto status = readSmallFile(folder + "/status", 64 * 1024);
    if (!status || realUserId(*status) != ::getuid())
        return std::nullopt;
    if (program != nullptr) {
        std::error_code error;
        const auto executable = std::filesystem::read_symlink(folder + "/exe", error);
        if (error || executable != *program)
            return std::nullopt;
    }
    const auto environment = readEnvironment(folder);
    if (!environment)
        return std::nullopt;
    RunningProgram found{pid, *started, processGroup(pid) == pid, {}};
    for (std::size_t from = 0; from < environment->size();) {
        const auto to = std::min(environment->find('\0', from), environment->size());
        if (to > from)
            found.environment.emplace_back(*environment, from, to - from);
        from = to + 1;
    }
    return found;
}

std::optional<RunningProgram> LinuxProcesses::ownProcess(pid_t pid) {
    if (pid <= 0)
        return std::nullopt;
    return describe(pid, nullptr);
}

std::vector<RunningProgram> LinuxProcesses::running(const std::filesystem::path& program) {
    std::vector<RunningProgram> found;
    std::error_code error;
    const auto wanted = std::filesystem::weakly_canonical(program, error);
    if (error)
        return found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return found;
    while (const dirent* entry = ::readdir(proc)) {
        pid_t pid = 0;
        const std::string_view name(entry->d_name);
        const auto [end, bad] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (bad != std::errc() || end != name.data() + name.size() || pid <= 0)
            continue;
        if (auto running = describe(pid, &wanted))
            found.push_back(std::move(*running));
    }
    ::closedir(proc);
    return found;
}

} // namespace nerio
