#include "ServerSupervisor.h"

#include "Probe.h"
#include "ProcessSpawner.h"
#include "SystemProcesses.h"

#include <csignal>
#include <utility>

namespace nerio {

using namespace std::chrono_literals;

namespace {

constexpr auto healthInterval = 3s;
constexpr auto killAfter = 10s;
constexpr auto waitSlice = 100ms;
constexpr auto shortestLaunchGap = 1s;
constexpr double longestRetryDelay = 60.0;
constexpr double seriesResetAfter = 60.0;

// 2, 4, 8, 16, 32, then 60 s for the sixth and every later try of a series.
double retryDelay(std::int64_t tries) {
    return tries >= 6 ? longestRetryDelay
                      : std::min(static_cast<double>(std::int64_t{1} << tries), longestRetryDelay);
}

} // namespace

ServerSupervisor::ServerSupervisor(Services services, Locations locations, QObject* parent)
    : QObject(parent)
    , loop_(services.loop)
    , spawner_(services.spawner)
    , processes_(services.processes)
    , desktop_(services.desktop)
    , serverURL_(urlSource_.serverURL())
    , version_(std::move(locations.version))
    , startedAt_(services.loop.monotonicNow())
    , probe_(std::move(services.probe))
    , log_(std::move(locations.logFolder), locations.logLimit)
    , recordFile_(std::move(locations.recordFile))
    , bundle_(std::move(locations.bundle)) {}

ServerSupervisor::~ServerSupervisor() {
    // Callbacks already queued must see us gone before any field is released.
    life_.reset();
}

const ServerSupervisor::State& ServerSupervisor::state() const {
    return state_;
}
bool ServerSupervisor::reachable() const {
    return reachable_;
}
const WrittenURL& ServerSupervisor::serverURL() const {
    return serverURL_;
}
const QString& ServerSupervisor::version() const {
    return version_;
}
std::int64_t ServerSupervisor::crashCount() const {
    return crashCount_;
}

const std::optional<ServerExit>& ServerSupervisor::lastExit() const {
    return lastExit_;
}

pid_t ServerSupervisor::serverPid() const {
    if (process_)
        return process_->pid();
    return adopted_ ? adopted_->pid() : 0;
}

std::optional<WallClock::time_point> ServerSupervisor::serverStartedAt() const {
    if (serverPid() == 0)
        return std::nullopt;
    return serverStartedAt_;
}

void ServerSupervisor::setState(State state) {
    emit willChange();
    state_ = std::move(state);
}

void ServerSupervisor::setReachable(bool reachable) {
    emit willChange();
    reachable_ = reachable;
}

void ServerSupervisor::setServerURL(const WrittenURL& url) {
    emit willChange();
    serverURL_ = url;
}

void ServerSupervisor::setCrashCount(std::int64_t count) {
    if (crashCount_ == count)
        return;
    crashCount_ = count;
    emit detailsChanged();
}

void ServerSupervisor::setProcess(std::unique_ptr<ChildProcess> child, std::uint64_t launch) {
    const pid_t before = serverPid();
    process_ = std::move(child);
    processLaunch_ = process_ ? launch : 0;
    if (process_)
        serverStartedAt_ = loop_.now();
    if (serverPid() != before)
        emit detailsChanged();
}

void ServerSupervisor::setAdopted(std::unique_ptr<HeldProcess> server) {
    const pid_t before = serverPid();
    adopted_ = std::move(server);
    if (adopted_) {
        const auto started = processes_.startTime(adopted_->pid());
        serverStartedAt_ = started ? WallClock::time_point(*started) : loop_.now();
    }
    if (serverPid() != before)
        emit detailsChanged();
}

bool ServerSupervisor::isServerAlive() const {
    if (process_)
        return process_->isRunning();
    if (adopted_)
        return adopted_->isAlive();
    return false;
}

void ServerSupervisor::signalServer(int signal) {
    if (process_ && process_->isRunning())
        processes_.kill(process_->pid(), signal);
    else if (adopted_)
        adopted_->signal(signal);
}

// Helpers a stubborn server started may be as stubborn and keep its port: while the server
// still leads the group we started it in, the whole group goes with it.
void ServerSupervisor::killServer() {
    const pid_t pid = serverPid();
    const bool leadsGroup = pid > 0 && processes_.processGroup(pid) == pid;
    signalServer(SIGKILL);
    if (leadsGroup)
        processes_.killGroup(pid, SIGKILL);
}

ServerSupervisor::ServerIdentity ServerSupervisor::serverIdentity() const {
    if (process_)
        return {processLaunch_, process_->pid()};
    if (adopted_)
        return {0, adopted_->pid()};
    return {};
}

// ---- commands ----

void ServerSupervisor::start() {
    if (stopping_) {
        startAfterStop_ = true;
        return;
    }
    if (isServerAlive())
        return;
    stopRequested_ = false;
    retryWork_.reset();
    setState(State::starting());

    const WrittenURL url = urlSource_.serverURL();
    // Starts in a row share one probe: its answer serves the last of them. A new URL asks
    // anew, and the older answer is dropped.
    if (startProbePending_ && startProbeURL_ == url)
        return;
    startProbePending_ = true;
    startProbeURL_ = url;
    const std::uint64_t probeId = ++startProbes_;
    probe_->check(url, [this, life = std::weak_ptr(life_), url, probeId](bool answered) {
        if (life.expired() || probeId != startProbes_)
            return;
        startProbePending_ = false;
        if (stopRequested_ || isServerAlive())
            return;
        setServerURL(url);
        setReachable(answered);
        if (answered)
            setState(State::external(QStringLiteral("Another Nerio Admin already answers at ") +
                                     url.text));
        else
            launch();
    });
}

void ServerSupervisor::stop(std::function<void()> done) {
    stopRequested_ = true;
    startAfterStop_ = false;
    retryWork_.reset();
    if (done)
        stopWaiters_.push_back(std::move(done));
    // Waiting inside the wait would stack a loop per stop and push the kill back each time.
    if (stopping_)
        return;
    stopping_ = true;
    const std::weak_ptr life(life_);
    terminate(true);
    if (life.expired())
        return;
    stopping_ = false;
    restarting_ = false;
    setState(State::stopped());

    const auto waiters = std::exchange(stopWaiters_, {});
    const bool startAgain = std::exchange(startAfterStop_, false);
    for (const auto& waiter : waiters)
        waiter();
    // The last command wins: a start that came during the wait follows it.
    if (startAgain && !life.expired())
        start();
}

void ServerSupervisor::restart() {
    if (stopping_) {
        startAfterStop_ = true;
        return;
    }
    if (!isServerAlive()) {
        start();
        return;
    }
    restarting_ = true;
    setState(State::restarting());
    const ServerIdentity target = serverIdentity();
    signalServer(SIGTERM);

    // The kill belongs to this restart and this server only: a later restart, or a server
    // launched since, is not ours to cut short.
    const std::uint64_t generation = ++restartGeneration_;
    restartKill_ = loop_.runAfter(
        killAfter, [this, loop = &loop_, life = std::weak_ptr(life_), generation, target] {
            loop->post([this, life, generation, target] {
                if (life.expired() || !restarting_ || restartGeneration_ != generation)
                    return;
                if (isServerAlive() && serverIdentity() == target)
                    killServer();
            });
        });
}

void ServerSupervisor::startSupervising() {
    removeRecordTemporaries();
    auto server = adoptRecordedServer();
    if (!server)
        server = adoptUnrecordedServer();
    if (server) {
        setAdopted(std::move(server));
        setState(State::starting());
    }
    startHealthChecks();
    start();
}

void ServerSupervisor::shutdown(std::function<void()> done) {
    if (healthTimer_)
        healthTimer_->cancel();
    stop(std::move(done));
}

void ServerSupervisor::terminate(bool wait) {
    restarting_ = false;
    if (!isServerAlive()) {
        setProcess(nullptr);
        setAdopted(nullptr);
        clearRecord();
        return;
    }
    const ServerIdentity target = serverIdentity();
    signalServer(SIGTERM);
    if (!wait)
        return;

    // The loop keeps serving timers and exits meanwhile; the wait ends the moment the server
    // we signalled is gone, its exit handled or not.
    const std::weak_ptr life(life_);
    const auto gone = [this, &life, target] {
        return life.expired() || serverIdentity() != target || !isServerAlive();
    };
    const auto deadline = loop_.monotonicNow() + killAfter;
    for (auto slice = 0;
         slice < killAfter / waitSlice && !gone() && loop_.monotonicNow() < deadline; ++slice)
        loop_.runUntil(waitSlice, gone);
    if (life.expired())
        return;

    if (serverIdentity() == target) {
        if (isServerAlive())
            killServer();
        setProcess(nullptr);
        setAdopted(nullptr);
    }
    if (serverIdentity() == ServerIdentity{})
        clearRecord();
}

// ---- exits ----

void ServerSupervisor::childExited(std::uint64_t launch, int code) {
    // An exit of a child we already let go, or replaced, is old news.
    if (!process_ || processLaunch_ != launch)
        return;
    setProcess(nullptr);
    handleExit(code);
}

void ServerSupervisor::adoptedExited(std::uint64_t adoption) {
    if (!adopted_ || adoptions_ != adoption)
        return;
    setAdopted(nullptr);
    handleExit(std::nullopt);
}

void ServerSupervisor::handleExit(std::optional<int> code) {
    clearRecord();
    if (stopRequested_) {
        setState(State::stopped());
        return;
    }
    if (!restarting_) {
        lastExit_ = ServerExit{code, loop_.now()};
        emit detailsChanged();
    }

    // A planned exit, a clean one, or an adopted server whose code we cannot know.
    if (!code || *code == 0 || restarting_) {
        restarting_ = false;
        setCrashCount(0);
        setState(State::restarting());
        // A server that quits as soon as it starts must not spin us: one launch a second.
        if (lastLaunchAt_) {
            const auto sinceLaunch = loop_.monotonicNow() - *lastLaunchAt_;
            if (sinceLaunch < shortestLaunchGap) {
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
                    shortestLaunchGap - std::max(sinceLaunch, MonotonicClock::duration::zero()));
                scheduleRelaunch(wait);
                return;
            }
        }
        launch();
        return;
    }

    const double elapsed = std::chrono::duration<double>(loop_.monotonicNow() - startedAt_).count();
    if (elapsed > seriesResetAfter)
        setCrashCount(0);
    setCrashCount(crashCount_ + 1);
    const double delay = scheduleRetry(crashCount_);
    setState(State::failed(QStringLiteral("exited with code %1, retrying in %2 s")
                               .arg(*code)
                               .arg(static_cast<qint64>(delay))));
}

double ServerSupervisor::scheduleRetry(std::int64_t tries) {
    const double delay = retryDelay(tries);
    scheduleRelaunch(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(delay)));
    return delay;
}

void ServerSupervisor::scheduleRelaunch(std::chrono::milliseconds delay) {
    retryWork_ = loop_.runAfter(delay, [this, loop = &loop_, life = std::weak_ptr(life_)] {
        loop->post([this, life] {
            if (!life.expired())
                retry();
        });
    });
}

void ServerSupervisor::retry() {
    if (stopRequested_ || isServerAlive())
        return;
    retryWork_.reset();
    setState(State::restarting());
    launch();
}

// ---- health ----

void ServerSupervisor::startHealthChecks() {
    healthTimer_.reset();
    // The timer's own step is as good as any later one, and the tick costs no second wake-up.
    healthTimer_ = loop_.runEvery(healthInterval, [this, life = std::weak_ptr(life_)] {
        if (!life.expired())
            checkHealth();
    });
}

void ServerSupervisor::checkHealth() {
    // Its end is reported at once; one we may no longer signal is missed only here.
    if (adopted_ && !process_ && !adopted_->isAlive()) {
        setAdopted(nullptr);
        handleExit(std::nullopt);
    }
    log_.trimIfNeeded();
    if (log_.diskFull() != logDiskFull_) {
        logDiskFull_ = log_.diskFull();
        emit logDiskFullChanged();
    }
    const WrittenURL url = urlSource_.serverURL();
    probe_->check(url, [this, life = std::weak_ptr(life_), url](bool ok) {
        if (!life.expired())
            healthAnswered(url, ok);
    });
}

void ServerSupervisor::healthAnswered(const WrittenURL& url, bool ok) {
    setServerURL(url);
    setReachable(ok);
    const bool alive = isServerAlive();
    const auto kind = state_.kind();
    if (alive && ok) {
        // A relaunched server that answers has ended its crash series.
        if (kind != State::Case::running && !restarting_) {
            setState(State::running());
            setCrashCount(0);
        }
    } else if (alive && !ok) {
        if (kind == State::Case::running)
            setState(State::starting());
    } else if (!alive && !ok && kind == State::Case::external) {
        setState(State::stopped());
    }
}

} // namespace nerio
