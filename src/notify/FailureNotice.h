#pragma once

#include "DesktopNotifications.h"
#include "OncePerTurn.h"
#include "ServerExit.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace nerio {

class ServerSupervisor;
class SupervisorState;

// Tells the user when the server cannot be kept running: a launch that failed, or a crash
// series that reached its third crash. One notification per series, updated in place while it
// lasts, taken down once the server runs again or the user stops it. Failures are critical, so
// that they stay on screen until then.
class FailureNotice : public QObject {
    Q_OBJECT

public:
    static constexpr std::int64_t crashesBeforeNotice = 3;
    static constexpr const char* showLogsAction = "show-logs";

    enum class Step { keep, show, withdraw };
    struct Wanted {
        Step step = Step::keep;
        DesktopNotifications::Notice notice; // for Step::show
    };

    // What the supervisor's values call for; only a difference from what is shown reaches
    // the notification server. `inBackground` adds that the launcher runs without a tray.
    static Wanted wanted(const SupervisorState& state, std::int64_t crashCount,
                         const std::optional<ServerExit>& lastExit, bool inBackground = false);

    // A launcher without a tray says so once at start-up, but not beside a notice that its
    // first launch failed: that notice says it instead. `pending` until the launch is decided.
    enum class BackgroundNote { pending, separate, inFailureNotice };
    static BackgroundNote backgroundNote(const SupervisorState& state, pid_t serverPid);

    FailureNotice(const ServerSupervisor& server, DesktopNotifications& notifications,
                  std::function<void()> showLogs, QObject* parent = nullptr);

    // Called at start-up without a tray, before the first launch: a notice that this launch
    // failed also says that the launcher runs in the background.
    void sayRunsInBackgroundIfFirstLaunchFails();

private:
    void refresh();
    void send();

    const ServerSupervisor& server_;
    DesktopNotifications& notifications_;
    std::function<void()> showLogs_;
    std::optional<DesktopNotifications::Notice> shown_; // what this series shows, if anything
    uint id_ = 0;
    bool seriesClosed_ = false; // the server took this series' notification down
    bool sending_ = false;
    bool resend_ = false;
    bool withdrawn_ = false;
    bool firstLaunchPending_ = false;
    bool inBackground_ = false;
    OncePerTurn refreshSoon_{this, [this] { refresh(); }};
};

} // namespace nerio
