#pragma once

#include "SystemProcesses.h"

#include <optional>
#include <string_view>

namespace nerio {

// Processes as /proc, kill(2) and pidfds show them.
class LinuxProcesses : public SystemProcesses {
public:
    int kill(pid_t pid, int signal) override;
    std::optional<std::chrono::microseconds> startTime(pid_t pid) override;
    std::unique_ptr<HeldProcess> hold(pid_t pid, EndHandler onEnd) override;
    std::optional<pid_t> processGroup(pid_t pid) override;
    int killGroup(pid_t group, int signal) override;
    std::vector<RunningProgram> running(const std::filesystem::path& program) override;
    std::optional<RunningProgram> ownProcess(pid_t pid) override;

    // The start time field of a /proc/PID/stat text, in clock ticks since boot.
    static std::optional<unsigned long long> startTicksSinceBoot(std::string_view statText);

    // The real user id on the "Uid:" line of a /proc/PID/status text.
    static std::optional<uid_t> realUserId(std::string_view statusText);

private:
    // A process of this user, if it runs `program` when one is given.
    std::optional<RunningProgram> describe(pid_t pid, const std::filesystem::path* program);
};

} // namespace nerio
