#include "FakeProcesses.h"

#include <csignal>

namespace nerio {

struct FakeProcesses::Child : ChildProcess {
    explicit Child(std::shared_ptr<Entry> entry)
        : entry_(std::move(entry)) {
        entry_->handleAlive = true;
    }
    ~Child() override { entry_->handleAlive = false; }
    pid_t pid() const override { return entry_->pid; }
    bool isRunning() const override { return entry_->alive; }

    std::shared_ptr<Entry> entry_;
};

namespace {

std::chrono::microseconds sinceEpoch(WallClock::time_point when) {
    return std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch());
}

} // namespace

int FakeProcesses::kill(pid_t pid, int signal) {
    const auto found = processes_.find(pid);
    if (found == processes_.end() || !found->second->alive)
        return -1;
    Entry& entry = *found->second;
    if (entry.refusesSignals)
        return -1;
    if (signal == 0)
        return 0;
    signals_.emplace_back(pid, signal);
    if (signal == SIGKILL) {
        exit(pid, 128 + SIGKILL);
    } else if (signal == SIGTERM && !entry.ignoresSigterm) {
        if (entry.termDelay == WallClock::duration::zero())
            exit(pid, 128 + SIGTERM);
        else if (!entry.termination)
            entry.termination =
                loop_.runAfter(std::chrono::ceil<std::chrono::milliseconds>(entry.termDelay),
                               [this, pid] { exit(pid, 128 + SIGTERM); });
    }
    return 0;
}

std::optional<std::chrono::microseconds> FakeProcesses::startTime(pid_t pid) {
    const auto found = processes_.find(pid);
    if (found == processes_.end() || !found->second->alive)
        return std::nullopt;
    return found->second->startTime;
}

SpawnResult FakeProcesses::spawn(const SpawnRequest& request, ExitHandler onExit) {
    spawns_.push_back(request);
    if (spawnError_) {
        SpawnResult failed{nullptr, *spawnError_};
        spawnError_.reset();
        return failed;
    }
    auto entry = std::make_shared<Entry>();
    entry->pid = nextPid_++;
    entry->spawned = true;
    entry->ignoresSigterm = childrenIgnoreSigterm_;
    if (childStartTimesReadable_)
        entry->startTime = sinceEpoch(loop_.now());
    entry->onExit = std::move(onExit);
    processes_[entry->pid] = entry;
    lastChild_ = entry->pid;
    return SpawnResult{std::make_unique<Child>(entry), {}};
}

FakeProcesses::Process& FakeProcesses::addProcess(pid_t pid, WallClock::time_point started) {
    auto entry = std::make_shared<Entry>();
    entry->pid = pid;
    entry->startTime = sinceEpoch(started);
    processes_[pid] = entry;
    return *entry;
}

void FakeProcesses::exit(pid_t pid, int code) {
    const auto found = processes_.find(pid);
    if (found == processes_.end() || !found->second->alive)
        return;
    std::shared_ptr<Entry> entry = found->second;
    entry->alive = false;
    entry->exitCode = code;
    entry->termination.reset();
    if (entry->spawned)
        loop_.post([entry, code] {
            // A handle dropped before the exit was reported hears nothing of it.
            if (entry->handleAlive && entry->onExit)
                entry->onExit(code);
        });
}

bool FakeProcesses::isAlive(pid_t pid) const {
    const auto found = processes_.find(pid);
    return found != processes_.end() && found->second->alive;
}

std::vector<int> FakeProcesses::signalsTo(pid_t pid) const {
    std::vector<int> sent;
    for (const auto& [target, signal] : signals_)
        if (target == pid)
            sent.push_back(signal);
    return sent;
}

} // namespace nerio
