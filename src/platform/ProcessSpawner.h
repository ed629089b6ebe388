#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace nerio {

// A child process this launcher started.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;

    virtual pid_t pid() const = 0;

    // False as soon as the child has exited, even before its exit has been handled.
    virtual bool isRunning() const = 0;
};

struct SpawnRequest {
    std::filesystem::path program;
    std::filesystem::path workingDirectory;
    std::vector<std::string> environment; // "NAME=value" entries, the child's whole environment
    int outputFd = -1;                    // the child's standard output and error
};

struct SpawnResult {
    std::unique_ptr<ChildProcess> child; // empty when the spawn failed
    std::string error;                   // the system's description of the failure
};

// Starts children with standard input from /dev/null, in their own process group.
class ProcessSpawner {
public:
    // Receives the exit code (the exit status, or 128 + the signal number) on the main thread.
    using ExitHandler = std::function<void(int code)>;

    virtual ~ProcessSpawner() = default;

    // The handler runs at most once, in a later main-thread step, and never after the
    // returned handle has been destroyed. A child whose handle is dropped while it runs is
    // still reaped when it ends.
    virtual SpawnResult spawn(const SpawnRequest& request, ExitHandler onExit) = 0;
};

} // namespace nerio
