#pragma once

#include "DesktopNotifications.h"
#include "OncePerTurn.h"
#include "ServerExit.h"

#include <QObject>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace nerio {

class EventLoop;
class ScheduledJob;
class ServerSupervisor;
class SupervisorState;

// Tells the user when the server cannot be kept running: a launch that failed, or a third crash
// within five minutes, whether in a row or with answers between. One notification per episode,
// updated in place while it lasts; taken down once the server answers after a failed launch, has
// run for a minute since its last crash, or is stopped. Failures are critical, so that they stay
// on screen until then.
class FailureNotice : public QObject {
    Q_OBJECT

public:
    static constexpr std::int64_t crashesBeforeNotice = 3;
    static constexpr std::chrono::minutes crashWindow{5};
    // A server that answers between crashes is not trusted again before it has run this long.
    static constexpr std::chrono::seconds calmAfter{60};
    static constexpr const char* showLogsAction = "show-logs";

    // The crashes the notice counts: the supervisor's series, and those of the last minutes.
    struct Crashes {
        std::int64_t inARow = 0;
        std::int64_t recent = 0;          // within crashWindow
        WallClock::duration recentSpan{}; // from the first of those until now
        WallClock::duration sinceLast{};  // meaningful when `recent` is not 0
        std::optional<ServerExit> lastExit;
    };

    enum class Step { keep, show, withdraw };
    struct Wanted {
        Step step = Step::keep;
        DesktopNotifications::Notice notice; // for Step::show
        // Step::keep only for now: ask again after this long.
        std::optional<WallClock::duration> recheckIn;
    };

    // What the supervisor's values call for; only a difference from what is shown reaches
    // the notification server. `inBackground` adds that the launcher runs without a tray.
    static Wanted wanted(const SupervisorState& state, const Crashes& crashes,
                         bool inBackground = false);

    // A launcher without a tray says so once at start-up, but not beside a notice that its
    // first launch failed: that notice says it instead. `pending` until the launch is decided.
    enum class BackgroundNote { pending, separate, inFailureNotice };
    static BackgroundNote backgroundNote(const SupervisorState& state, pid_t serverPid);

    // `loop` gives the time of day and wakes the notice when a calm minute has passed.
    FailureNotice(const ServerSupervisor& server, DesktopNotifications& notifications,
                  EventLoop& loop, std::function<void()> showLogs, QObject* parent = nullptr);
    ~FailureNotice() override;

    // Called at start-up without a tray, before the first launch: a notice that this launch
    // failed also says that the launcher runs in the background.
    void sayRunsInBackgroundIfFirstLaunchFails();

private:
    void refresh();
    Crashes crashes();
    void send();

    const ServerSupervisor& server_;
    DesktopNotifications& notifications_;
    EventLoop& loop_;
    std::deque<WallClock::time_point> crashTimes_; // within crashWindow, oldest first
    std::optional<ServerExit> countedExit_;
    std::unique_ptr<ScheduledJob> recheck_;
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
