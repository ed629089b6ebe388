#pragma once

#include "SupervisorState.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <sys/types.h>

namespace nerio {

class Desktop;
class EventLoop;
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

        // <XDG state home>/Logs/NerioAdmin, <XDG data home>/nerio-admin-desktop/server.pid,
        // the running launcher's bundle and its version.
        static Locations forCurrentUser();
    };

    ServerSupervisor(Services services, Locations locations, QObject* parent = nullptr);
    ~ServerSupervisor() override;

    // Published: willChange() is emitted before every assignment, even of an equal value.
    const State& state() const;
    bool reachable() const;
    const QUrl& serverURL() const;

    const QString& version() const;
    std::int64_t crashCount() const;
    pid_t serverPid() const; // the child's or the adopted server's pid, 0 when there is none

    // The main application's bundle, four folders above the launcher's.
    QUrl mainAppURL() const;

    void start();
    void stop(); // returns once the server is gone, at most about 10 s
    void restart();
    void startSupervising();
    void shutdown();
    void showLogs();
    void showConfigFolder();

signals:
    void willChange();
    // crashCount() or serverPid() changed.
    void detailsChanged();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace nerio
