#pragma once

#include <chrono>
#include <optional>
#include <sys/types.h>

namespace nerio {

// Any process on the system, named by its pid.
class SystemProcesses {
public:
    virtual ~SystemProcesses() = default;

    // kill(2): 0 on success, -1 on any failure.
    virtual int kill(pid_t pid, int signal) = 0;

    // When the process started, as time since the Unix epoch; empty when there is no such
    // process or it cannot be read.
    virtual std::optional<std::chrono::microseconds> startTime(pid_t pid) = 0;
};

} // namespace nerio
