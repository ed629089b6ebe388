#pragma once

#include "EventLoop.h"
#include "ServerExit.h"
#include "ServerLog.h"
#include "ServerURLSource.h"
#include "SupervisorState.h"
#include "WrittenURL.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace nerio {

class ChildProcess;
class Desktop;
class HeldProcess;
class Probe;
class ProcessSpawner;
class SystemProcesses;

// Keeps the server running: launches it, watches its exits and its HTTP answers, adopts a
// server an earlier launcher left behind, and stops it on request. Lives on the main thread.
class ServerSupervisor : public QObject {
    Q_OBJECT

public:
    using State = SupervisorState;

    // The world the supervisor reaches; the references must outlive it.
    struct Services {
        EventLoop& loop;
        ProcessSpawner& spawner;
        SystemProcesses& processes;
        Desktop& desktop;
        std::unique_ptr<Probe> probe;
    };

    struct Locations {
        std::filesystem::path logFolder;  // holds server.log and server.1.log
        std::filesystem::path recordFile; // the process record
        std::filesystem::path bundle;     // the launcher's own bundle
        QString version;
        // server.log is rotated, and trimmed while the server runs, past this size.
        std::uint64_t logLimit = ServerLog::defaultLimit;

        // <XDG state home>/Logs/NerioAdmin, <XDG data home>/nerio-admin-desktop/server.pid,
        // the running launcher's bundle and its version.
        static Locations forCurrentUser();
    };

    ServerSupervisor(Services services, Locations locations, QObject* parent = nullptr);
    ~ServerSupervisor() override;

    // Published: willChange() is emitted before every assignment, even of an equal value.
    const State& state() const;
    bool reachable() const;
    const WrittenURL& serverURL() const;

    const QString& version() const;
    std::int64_t crashCount() const;
    pid_t serverPid() const; // the child's or the adopted server's pid, 0 when there is none
    // When that server's process started; empty when there is none.
    std::optional<WallClock::time_point> serverStartedAt() const;
    // The server's last exit of its own since this launcher started, if any.
    const std::optional<ServerExit>& lastExit() const;

    // The main application's bundle, four folders above the launcher's.
    QUrl mainAppURL() const;

    // While a stop waits for the server, start() and restart() take effect once it has ended.
    void start();
    // Returns once the server is gone, at most about 10 s; then calls `done`. A stop made while
    // another one waits joins it: it returns at once, and `done` runs when that stop ends.
    void stop(std::function<void()> done = {});
    void restart();
    void startSupervising();
    // No more health checks, then stop(done).
    void shutdown(std::function<void()> done = {});
    void showLogs();
    std::filesystem::path logFile() const; // server.log
    // The disk holding the log is full, as seen at the last health check.
    bool logDiskFull() const { return logDiskFull_; }
    void showConfigFolder();

signals:
    void willChange();
    // crashCount(), serverPid() (and with it serverStartedAt()) or lastExit() changed.
    void detailsChanged();
    // logDiskFull() changed; emitted after the change.
    void logDiskFullChanged();

private:
    // Which server a signal was meant for: the child of one launch, or an adopted pid.
    struct ServerIdentity {
        std::uint64_t launch = 0;
        pid_t pid = 0;
        friend bool operator==(const ServerIdentity&, const ServerIdentity&) = default;
    };

    void setState(State state);
    void setReachable(bool reachable);
    void setServerURL(const WrittenURL& url);
    void setCrashCount(std::int64_t count);
    void setProcess(std::unique_ptr<ChildProcess> child, std::uint64_t launch = 0);
    void setAdopted(std::unique_ptr<HeldProcess> server);

    bool isServerAlive() const;
    void signalServer(int signal);
    void killServer();
    ServerIdentity serverIdentity() const;

    void terminate(bool wait);
    void launch();
    void launchFailed(State failure);
    void childExited(std::uint64_t launch, int code);
    void adoptedExited(std::uint64_t adoption);
    void handleExit(std::optional<int> code);
    void scheduleRelaunch(std::chrono::milliseconds delay);
    double scheduleRetry(std::int64_t tries); // the back-off of a series; returns the delay
    void retry();

    std::optional<std::int64_t> startTicks(pid_t pid);
    void writeRecord(pid_t pid);
    void clearRecord();
    void removeRecordTemporaries();
    std::unique_ptr<HeldProcess> adoptRecordedServer();
    std::unique_ptr<HeldProcess> adoptUnrecordedServer();
    std::unique_ptr<HeldProcess> holdServer(pid_t pid, std::int64_t ticks);

    void startHealthChecks();
    void checkHealth();
    void healthAnswered(const WrittenURL& url, bool ok);

    std::filesystem::path mainAppPath() const;
    std::filesystem::path serverExecutable() const;

    EventLoop& loop_;
    ProcessSpawner& spawner_;
    SystemProcesses& processes_;
    Desktop& desktop_;

    State state_ = State::stopped();
    bool reachable_ = false;
    ServerURLSource urlSource_;
    WrittenURL serverURL_;
    QString version_;
    std::unique_ptr<ChildProcess> process_;
    std::uint64_t processLaunch_ = 0;      // which launch `process_` came from
    std::unique_ptr<HeldProcess> adopted_; // a server an earlier launcher left running
    std::uint64_t adoptions_ = 0;          // which adoption `adopted_` came from
    bool stopRequested_ = false;
    bool stopping_ = false;       // a stop is waiting for the server to end
    bool startAfterStop_ = false; // a start or restart came during that wait
    std::vector<std::function<void()>> stopWaiters_;
    bool restarting_ = false;
    std::uint64_t restartGeneration_ = 0;
    bool startProbePending_ = false; // a start waits for its probe's answer
    WrittenURL startProbeURL_;
    std::uint64_t startProbes_ = 0; // which start probe answers count
    std::int64_t crashCount_ = 0;
    std::optional<ServerExit> lastExit_;
    bool recordFailureTold_ = false;
    MonotonicClock::time_point startedAt_;
    WallClock::time_point serverStartedAt_; // of the child or adopted server, while there is one
    std::optional<MonotonicClock::time_point> lastLaunchAt_;
    std::uint64_t launches_ = 0;
    std::unique_ptr<ScheduledJob> retryWork_;
    std::unique_ptr<ScheduledJob> restartKill_;
    std::unique_ptr<ScheduledJob> healthTimer_;
    std::unique_ptr<Probe> probe_;
    ServerLog log_;
    std::filesystem::path recordFile_;
    std::filesystem::path bundle_;
    bool logDiskFull_ = false;

    // Delayed and cross-step callbacks hold this weakly and do nothing once it has expired.
    std::shared_ptr<const bool> life_ = std::make_shared<const bool>(true);
};

} // namespace nerio
