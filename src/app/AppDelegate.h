#pragma once

#include <QObject>
#include <functional>
#include <memory>

namespace nerio {

class BusNotifications;
class Desktop;
class DesktopNotifications;
class DiskFullNotice;
class FailureNotice;
class ServerSupervisor;
class SupervisorStatus;

// Owns the one supervisor of the run over the real services, and the session-bus side of
// the launcher: the start and stop notifications and the status object.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    ServerSupervisor& server();
    Desktop& desktop();

    // Listens on the session bus (if there is one), then starts supervising.
    void applicationDidFinishLaunching();

    // The quit sequence: ends the server and removes its record; returns when that is done.
    // Later calls do nothing.
    void applicationShouldTerminate();
    bool isQuitting() const { return quitting_; }

    // Commands from the bus. Once quitting, start and restart are dropped, so that nothing brings
    // the server back while the quit waits for it to end. `done` runs once the stop has ended.
    void start();
    void stop();
    void stop(std::function<void()> done);
    void restart();

    // Runs when another launcher was started while this one runs.
    void setOnSecondLaunch(std::function<void()> handler) { onSecondLaunch_ = std::move(handler); }

    // Tells the user, once, in a desktop notification, that the launcher keeps the server
    // running without an icon to show, and how to control it; `noDisplay` says why no display
    // could be opened (empty: there was one, but no tray).
    void announceBackground(const QString& noDisplay = {});
    // The same at start-up, once the first launch is decided: a launch that failed is told in
    // one notification that says both.
    void announceBackgroundAfterLaunch(const QString& noDisplay);
    // Open Nerio Admin found nothing to start; `why` names what and where.
    void announceMainAppNotOpened(const QString& why);
    // Takes that notice down: a tray has come after all.
    void withdrawBackground();
    // That notice was sent and is not known to be gone.
    bool backgroundShown() const { return backgroundShown_; }

signals:
    // Quit was asked for over the bus; the application runs its quit sequence.
    void quitRequested();

private:
    void listenOnSessionBus();

    struct Services;
    std::unique_ptr<Services> services_;
    std::unique_ptr<ServerSupervisor> server_;
    BusNotifications* notifications_ = nullptr;
    SupervisorStatus* status_ = nullptr;
    DesktopNotifications* desktopNotifications_ = nullptr;
    FailureNotice* failureNotice_ = nullptr;
    DiskFullNotice* diskFullNotice_ = nullptr;
    uint backgroundNoticeId_ = 0; // the "runs in the background" notice, once sent
    bool backgroundShown_ = false;
    std::function<void()> onSecondLaunch_;
    bool quitting_ = false;
};

} // namespace nerio
