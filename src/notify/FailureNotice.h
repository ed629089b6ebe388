#pragma once

#include "DesktopNotifications.h"
#include "OncePerTurn.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <optional>

namespace nerio {

class ServerSupervisor;
class SupervisorState;

// Tells the user when the server cannot be kept running: a launch that failed, or a crash
// series that reached its third crash. One notification per series, updated in place while it
// lasts, taken down once the server runs again or the user stops it.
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
    // the notification server.
    static Wanted wanted(const SupervisorState& state, std::int64_t crashCount);

    FailureNotice(const ServerSupervisor& server, DesktopNotifications& notifications,
                  std::function<void()> showLogs, QObject* parent = nullptr);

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
    OncePerTurn refreshSoon_{this, [this] { refresh(); }};
};

} // namespace nerio
