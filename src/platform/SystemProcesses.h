#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace nerio {

// A process pinned by a pidfd: a later process that reuses its pid is never mistaken for it.
class HeldProcess {
public:
    virtual ~HeldProcess() = default;

    virtual pid_t pid() const = 0;

    // False once it has ended, even before anyone reaped it, and when it may not be signalled.
    virtual bool isAlive() const = 0;

    // Reaches this very process, or nothing.
    virtual void signal(int signal) = 0;
};

// A process of this user running a given program, as found by a look through the system.
struct RunningProgram {
    pid_t pid = 0;
    std::chrono::microseconds startTime{}; // read before anything else about it
    bool leadsGroup = false;               // its process group is its own
    std::vector<std::string> environment;  // "NAME=value" entries it was started with
};

// Any process on the system, named by its pid.
class SystemProcesses {
public:
    // Runs once the held process has ended.
    using EndHandler = std::function<void()>;

    virtual ~SystemProcesses() = default;

    // kill(2): 0 on success, -1 on any failure.
    virtual int kill(pid_t pid, int signal) = 0;

    // When the process started, as time since the Unix epoch; empty when there is no such
    // process or it cannot be read.
    virtual std::optional<std::chrono::microseconds> startTime(pid_t pid) = 0;

    // Pins the process; empty when there is no such process. The handler runs at most once,
    // in a later main-thread step, and never after the handle has been destroyed.
    virtual std::unique_ptr<HeldProcess> hold(pid_t pid, EndHandler onEnd) = 0;

    // The process group of a process; empty when there is no such process.
    virtual std::optional<pid_t> processGroup(pid_t pid) = 0;

    // kill(2) of every process in the group: 0 on success, -1 on any failure.
    virtual int killGroup(pid_t group, int signal) = 0;

    // This user's processes (their real user id is ours) whose executable is `program`.
    virtual std::vector<RunningProgram> running(const std::filesystem::path& program) = 0;

    // The process with this pid, described as running() describes what it finds; empty when
    // there is no such process, it belongs to another user, or it cannot be read.
    virtual std::optional<RunningProgram> ownProcess(pid_t pid) = 0;
};

} // namespace nerio
