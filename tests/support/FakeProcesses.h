#pragma once

#include "EventLoop.h"
#include "ProcessSpawner.h"
#include "SystemProcesses.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nerio {

// The system's processes and a spawner of children, all imaginary and on the loop's time.
// Pids are looked up as given, so a test may register pid 0 or -1 to stand for the groups
// that kill(2) reaches with them. SIGTERM and SIGKILL sent through kill() end a process (SIGTERM
// unless it ignores it, after its termDelay); the exit of a spawned child reaches its handler in a
// later loop step, as does the end of a held process. Every process leads its own group unless a
// test says otherwise.
class FakeProcesses : public SystemProcesses, public ProcessSpawner {
public:
    struct Process {
        pid_t pid = 0;
        bool alive = true;
        bool spawned = false;
        bool ignoresSigterm = false;
        WallClock::duration termDelay{}; // how long it takes to exit after SIGTERM
        bool refusesSignals = false;     // kill() fails with EPERM, as for another user's process
        bool otherUser = false;          // another user's, though we may signal it (as root)
        std::optional<std::chrono::microseconds> startTime;
        std::optional<int> exitCode;
        pid_t group = 0; // its process group; 0 for its own
        std::filesystem::path program;
        std::vector<std::string> environment;
    };

    explicit FakeProcesses(EventLoop& loop)
        : loop_(loop) {}

    // SystemProcesses
    int kill(pid_t pid, int signal) override;
    std::optional<std::chrono::microseconds> startTime(pid_t pid) override;
    std::unique_ptr<HeldProcess> hold(pid_t pid, EndHandler onEnd) override;
    std::optional<pid_t> processGroup(pid_t pid) override;
    int killGroup(pid_t group, int signal) override;
    std::vector<RunningProgram> running(const std::filesystem::path& program) override;
    std::optional<RunningProgram> ownProcess(pid_t pid) override;

    // ProcessSpawner
    SpawnResult spawn(const SpawnRequest& request, ExitHandler onExit) override;

    // A process this launcher did not start, e.g. a server an earlier launcher left behind.
    Process& addProcess(pid_t pid, WallClock::time_point started);
    // A server an earlier launcher started: it carries the launcher's mark in its environment.
    Process& addServer(pid_t pid, WallClock::time_point started);
    // Ends a process as if by itself (exit status) or by a signal (128 + signal).
    void exit(pid_t pid, int code);

    Process& process(pid_t pid) { return *processes_.at(pid); }
    bool isAlive(pid_t pid) const;

    // Every spawn request, including failed ones.
    const std::vector<SpawnRequest>& spawns() const { return spawns_; }
    // Pid of the most recent successful spawn; 0 before the first.
    pid_t lastChild() const { return lastChild_; }
    // Every kill() with a non-zero signal, in order.
    const std::vector<std::pair<pid_t, int>>& signalsSent() const { return signals_; }
    std::vector<int> signalsTo(pid_t pid) const;

    // The next spawn fails with this description.
    void failNextSpawn(std::string error) { spawnError_ = std::move(error); }
    // Runs at the start of every hold(), before the pid is looked up: a test may let the pid
    // change hands there.
    std::function<void(pid_t)> beforeHold;
    // Held handles not yet destroyed.
    int heldCount() const { return held_; }
    // Every killGroup() with a non-zero signal, in order.
    const std::vector<std::pair<pid_t, int>>& groupSignals() const { return groupSignals_; }

    // Children spawned from now on ignore SIGTERM.
    void childrenIgnoreSigterm(bool ignore) { childrenIgnoreSigterm_ = ignore; }
    // Children spawned from now on have a start time that cannot be read.
    void childStartTimesReadable(bool readable) { childStartTimesReadable_ = readable; }

private:
    struct Child;
    struct Held;
    struct Watch {
        SystemProcesses::EndHandler onExit;
    };
    struct Entry : Process {
        ProcessSpawner::ExitHandler onExit;
        bool handleAlive = false;
        std::unique_ptr<ScheduledJob> termination;
        std::vector<std::weak_ptr<Watch>> watches;
    };
    int deliver(const std::shared_ptr<Entry>& target, int signal);
    void end(std::shared_ptr<Entry> entry, int code);
    pid_t groupOf(const Entry& entry) const { return entry.group != 0 ? entry.group : entry.pid; }

    EventLoop& loop_;
    pid_t nextPid_ = 1000;
    pid_t lastChild_ = 0;
    std::map<pid_t, std::shared_ptr<Entry>> processes_;
    std::vector<SpawnRequest> spawns_;
    std::vector<std::pair<pid_t, int>> signals_;
    std::vector<std::pair<pid_t, int>> groupSignals_;
    int held_ = 0;
    std::optional<std::string> spawnError_;
    bool childrenIgnoreSigterm_ = false;
    bool childStartTimesReadable_ = true;
};

} // namespace nerio
