#pragma once

#include "SystemProcesses.h"

#include <optional>
#include <string_view>

namespace nerio {

// Processes as /proc and kill(2) show them.
class LinuxProcesses : public SystemProcesses {
public:
    int kill(pid_t pid, int signal) override;
    std::optional<std::chrono::microseconds> startTime(pid_t pid) override;

    // The start time field of a /proc/PID/stat text, in clock ticks since boot.
    static std::optional<unsigned long long> startTicksSinceBoot(std::string_view statText);
};

} // namespace nerio
