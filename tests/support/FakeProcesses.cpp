/*
 * Plays processes as entries in a map by pid, shared with the handles given out. Signals to a pid,
 * to a group or through a held handle all pass through deliver, which records them and decides
 * whether the target ends. Each ending passes through end, which takes effect once and posts the
 * reports to the loop, so no handler runs inside the call that caused it. Ended entries stay in
 * the map, so lookups have to check that they are alive. Held handles refer back to this object,
 * which must outlive them.
 */
#include "FakeProcesses.h"

#include <csignal>

namespace nerio {

struct FakeProcesses::Child : ChildProcess {
    explicit Child(std::shared_ptr<Entry> entry)
        : entry_(std::move(entry)) {
        entry_->handleAlive = true;
    }
    // Only silences the exit report; the process itself stays alive.
    ~Child() override { entry_->handleAlive = false; }
    pid_t pid() const override { return entry_->pid; }
    bool isRunning() const override { return entry_->alive; }

    std::shared_ptr<Entry> entry_;
};

struct FakeProcesses::Held : HeldProcess {
    Held(FakeProcesses& owner, std::shared_ptr<Entry> entry, std::shared_ptr<Watch> watch)
        : owner_(owner)
        , entry_(std::move(entry))
        , watch_(std::move(watch)) {
        ++owner_.held_;
    }
    ~Held() override { --owner_.held_; }
    pid_t pid() const override { return entry_->pid; }
    // Agrees with what deliver answers to signal 0: a process that refuses signals counts as not
    // alive here.
    bool isAlive() const override { return entry_->alive && !entry_->refusesSignals; }
    void signal(int signal) override {
        // The very process held, even if its pid has been given to another since.
        owner_.deliver(entry_, signal);
    }

    FakeProcesses& owner_;
    std::shared_ptr<Entry> entry_;
    // The entry has only a weak pointer to the watch, so this is what keeps it alive, and
    // destroying the handle stops the report.
    std::shared_ptr<Watch> watch_;
};

namespace {

std::chrono::microseconds sinceEpoch(WallClock::time_point when) {
    return std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch());
}

} // namespace

int FakeProcesses::kill(pid_t pid, int signal) {
    const auto found = processes_.find(pid);
    if (found == processes_.end())
        return -1;
    return deliver(found->second, signal);
}

int FakeProcesses::deliver(const std::shared_ptr<Entry>& target, int signal) {
    Entry& entry = *target;
    // Signals that fail are not recorded.
    if (!entry.alive || entry.refusesSignals)
        return -1;
    // Signal 0 only asks whether the process can be signalled: it is neither recorded nor acted
    // on.
    if (signal == 0)
        return 0;
    signals_.emplace_back(entry.pid, signal);
    // The exit code follows the shell's habit of 128 plus the signal: 137 for SIGKILL, 143 for
    // SIGTERM.
    if (signal == SIGKILL) {
        end(target, 128 + SIGKILL);
    } else if (signal == SIGTERM && !entry.ignoresSigterm) {
        // With a delay, the first SIGTERM starts the timer and later ones do not restart it. The
        // delay is rounded up to whole milliseconds, so 200 microseconds becomes 1 ms rather than
        // 0.
        if (entry.termDelay == WallClock::duration::zero())
            end(target, 128 + SIGTERM);
        else if (!entry.termination)
            entry.termination =
                loop_.runAfter(std::chrono::ceil<std::chrono::milliseconds>(entry.termDelay),
                               [this, weak = std::weak_ptr(target)] {
                                   // The entry owns this timer, so a strong pointer in its task
                                   // would make the two keep each other alive.
                                   if (const auto alive = weak.lock())
                                       end(alive, 128 + SIGTERM);
                               });
    }
    // Success means the signal was delivered, not that the process ended: an ignored or delayed
    // SIGTERM also gets 0.
    return 0;
}

std::optional<std::chrono::microseconds> FakeProcesses::startTime(pid_t pid) {
    const auto found = processes_.find(pid);
    if (found == processes_.end() || !found->second->alive)
        return std::nullopt;
    return found->second->startTime;
}

std::unique_ptr<HeldProcess> FakeProcesses::hold(pid_t pid, EndHandler onEnd) {
    if (beforeHold)
        beforeHold(pid);
    const auto found = processes_.find(pid);
    // A dead process cannot be held: its end has already been posted, so a new watch would never
    // hear of it.
    if (found == processes_.end() || !found->second->alive)
        return nullptr;
    auto watch = std::make_shared<Watch>(Watch{std::move(onEnd)});
    found->second->watches.push_back(watch);
    return std::make_unique<Held>(*this, found->second, std::move(watch));
}

std::optional<pid_t> FakeProcesses::processGroup(pid_t pid) {
    const auto found = processes_.find(pid);
    if (found == processes_.end() || !found->second->alive)
        return std::nullopt;
    return groupOf(*found->second);
}

int FakeProcesses::killGroup(pid_t group, int signal) {
    std::vector<pid_t> members;
    // Members are found before anything is recorded, so a signal to a group with no living member
    // fails without a trace.
    for (const auto& [pid, entry] : processes_)
        if (entry->alive && groupOf(*entry) == group)
            members.push_back(pid);
    if (members.empty())
        return -1;
    if (signal != 0)
        groupSignals_.emplace_back(group, signal);
    // Going through kill also records the signal for each member that accepts it. If 1000 and 1001
    // share group 1000, one SIGTERM to the group leaves one entry in groupSignals_ and two in
    // signals_. The result is 0 even if members refuse.
    for (const pid_t pid : members)
        kill(pid, signal);
    return 0;
}

std::vector<RunningProgram> FakeProcesses::running(const std::filesystem::path& program) {
    std::vector<RunningProgram> found;
    for (const auto& [pid, entry] : processes_)
        if (entry->program == program)
            if (auto running = ownProcess(pid))
                found.push_back(std::move(*running));
    return found;
}

std::optional<RunningProgram> FakeProcesses::ownProcess(pid_t pid) {
    const auto found = processes_.find(pid);
    if (found == processes_.end())
        return std::nullopt;
    const Entry& entry = *found->second;
    // A process with no readable start time is rejected too, since the result must carry one.
    if (!entry.alive || entry.otherUser || entry.refusesSignals || !entry.startTime)
        return std::nullopt;
    // The third value tells whether the process leads its own group.
    return RunningProgram{pid, *entry.startTime, groupOf(entry) == pid, entry.environment};
}

SpawnResult FakeProcesses::spawn(const SpawnRequest& request, ExitHandler onExit) {
    spawns_.push_back(request);
    // The error is used up by one spawn, which takes no pid and leaves lastChild_ as it was.
    if (spawnError_) {
        SpawnResult failed{nullptr, *spawnError_};
        spawnError_.reset();
        return failed;
    }
    auto entry = std::make_shared<Entry>();
    entry->pid = nextPid_++;
    entry->spawned = true;
    entry->ignoresSigterm = childrenIgnoreSigterm_;
    // Left unset, the start time makes startTime and ownProcess return nothing for a child that is
    // running.
    if (childStartTimesReadable_)
        entry->startTime = sinceEpoch(loop_.now());
    entry->onExit = std::move(onExit);
    entry->program = request.program;
    entry->environment = request.environment;
    processes_[entry->pid] = entry;
    lastChild_ = entry->pid;
    return SpawnResult{std::make_unique<Child>(entry), {}};
}

FakeProcesses::Process& FakeProcesses::addProcess(pid_t pid, WallClock::time_point started) {
    auto entry = std::make_shared<Entry>();
    entry->pid = pid;
    entry->startTime = sinceEpoch(started);
    // Replaces any entry already under this pid. Handles to the old one keep their own entry,
    // which is how a pid can change hands while a process is held.
    processes_[pid] = entry;
    return *entry;
}

FakeProcesses::Process& FakeProcesses::addServer(pid_t pid, WallClock::time_point started) {
    // The program is not set, so running() does not find the server by its path until the test
    // fills it in through the returned reference.
    Process& server = addProcess(pid, started);
    server.environment = {"NERIO_ADMIN_LAUNCHER=1"};
    return server;
}

void FakeProcesses::exit(pid_t pid, int code) {
    const auto found = processes_.find(pid);
    if (found != processes_.end())
        end(found->second, code);
}

void FakeProcesses::end(std::shared_ptr<Entry> entry, int code) {
    // The first ending wins: a later one changes neither the exit code nor the reports.
    if (!entry->alive)
        return;
    entry->alive = false;
    entry->exitCode = code;
    // After a SIGKILL or an exit during the SIGTERM delay, the timer would otherwise stay pending
    // in the loop with nothing left to do.
    entry->termination.reset();
    for (const auto& watch : entry->watches)
        loop_.post([watch] {
            // A handle dropped before the end was reported hears nothing of it.
            if (const auto alive = watch.lock(); alive && alive->onExit)
                alive->onExit();
        });
    entry->watches.clear();
    // Processes added by the test have no exit handler; their end is reported to watches alone.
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
    // Matched by pid, so if a pid was reused, signals to both processes appear in one list.
    for (const auto& [target, signal] : signals_)
        if (target == pid)
            sent.push_back(signal);
    return sent;
}

} // namespace nerio
