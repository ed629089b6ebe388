#include "FailureNotice.h"

#include "ServerSupervisor.h"
#include "SupervisorState.h"

#include <algorithm>

namespace nerio {

namespace {

const QString failureIcon =
    QStringLiteral("com.nerio.admin.launcher-exclamationmark-triangle-symbolic");

// The supervisor's own words for a crash; it fails with anything else only when a launch failed.
bool isCrash(const SupervisorState& state) {
    return state.message().startsWith(QLatin1String("exited with code "));
}

// "in a row" while the series tells the most; otherwise the crashes of the last minutes.
QString crashBody(const FailureNotice::Crashes& crashes) {
    QString text;
    if (crashes.inARow >= crashes.recent) {
        text = QStringLiteral("It has crashed %1 times in a row").arg(crashes.inARow);
    } else {
        const auto minutes = std::max<std::int64_t>(
            1, std::chrono::ceil<std::chrono::minutes>(crashes.recentSpan).count());
        text =
            QStringLiteral("It has crashed %1 times in the last ").arg(crashes.recent) +
            (minutes == 1 ? QStringLiteral("minute") : QStringLiteral("%1 minutes").arg(minutes));
    }
    const auto& lastExit = crashes.lastExit;
    if (lastExit && lastExit->code) {
        text += QStringLiteral(", the last time with exit code %1").arg(*lastExit->code);
        if (lastExit->signal() != 0)
            text += QStringLiteral(" (%1, signal %2)")
                        .arg(lastExit->signalDescription())
                        .arg(lastExit->signal());
    }
    // The next try's moment would be stale by the time this is read.
    return text + QStringLiteral(". It will be restarted automatically.");
}

QString capitalised(QString text) {
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}

} // namespace

FailureNotice::Wanted FailureNotice::wanted(const SupervisorState& state, const Crashes& crashes,
                                            bool inBackground) {
    using Case = SupervisorState::Case;
    switch (state.kind()) {
    case Case::failed: {
        // A failed launch speaks up at once; crashes at the third, in a row or in a few minutes.
        const bool crash = isCrash(state);
        if (crash && std::max(crashes.inARow, crashes.recent) < crashesBeforeNotice)
            return {};
        DesktopNotifications::Notice notice{
            .summary = crash ? QStringLiteral("Nerio Admin server crashed")
                             : QStringLiteral("Nerio Admin server could not start"),
            .body = crash ? crashBody(crashes) : capitalised(state.message()),
            .icon = failureIcon,
            .actions = {QString::fromLatin1(showLogsAction), QStringLiteral("Show Logs")},
            .urgency = DesktopNotifications::Urgency::critical,
        };
        if (inBackground)
            notice.body += QStringLiteral(
                "\n\nNerio Admin keeps running in the background, with no icon to show. "
                "Control the server with the command nerio-admin-ctl.");
        return {Step::show, std::move(notice), std::nullopt};
    }
    case Case::running:
        // An answer between crashes is no sign of health until the server has kept running.
        if (crashes.recent >= crashesBeforeNotice && crashes.sinceLast <= calmAfter)
            return {Step::keep, {}, calmAfter - crashes.sinceLast + std::chrono::milliseconds(1)};
        return {Step::withdraw, {}, std::nullopt};
    case Case::stopped:
        return {Step::withdraw, {}, std::nullopt};
    case Case::starting:
    case Case::restarting:
    case Case::external:
        break;
    }
    return {};
}

FailureNotice::BackgroundNote FailureNotice::backgroundNote(const SupervisorState& state,
                                                            pid_t serverPid) {
    using Case = SupervisorState::Case;
    switch (state.kind()) {
    case Case::failed:
        return isCrash(state) ? BackgroundNote::separate : BackgroundNote::inFailureNotice;
    case Case::starting:
    case Case::restarting:
        // Before the spawn the launch may still fail; a server that runs has been launched.
        return serverPid == 0 ? BackgroundNote::pending : BackgroundNote::separate;
    case Case::running:
    case Case::stopped:
    case Case::external:
        break;
    }
    return BackgroundNote::separate;
}

FailureNotice::FailureNotice(const ServerSupervisor& server, DesktopNotifications& notifications,
                             EventLoop& loop, std::function<void()> showLogs, QObject* parent)
    : QObject(parent)
    , server_(server)
    , notifications_(notifications)
    , loop_(loop)
    , showLogs_(std::move(showLogs)) {
    connect(&server, &ServerSupervisor::willChange, this, [this] { refreshSoon_.schedule(); });
    connect(&server, &ServerSupervisor::detailsChanged, this, [this] { refreshSoon_.schedule(); });
    connect(&notifications_, &DesktopNotifications::actionInvoked, this,
            [this](uint id, const QString& action) {
                if (id != 0 && id == id_ && action == QLatin1String(showLogsAction) && showLogs_)
                    showLogs_();
            });
    connect(&notifications_, &DesktopNotifications::closed, this, [this](uint id) {
        if (id == 0 || id != id_)
            return;
        // Gone from the screen: this series has been told once and stays quiet.
        id_ = 0;
        seriesClosed_ = shown_.has_value();
    });
}

FailureNotice::~FailureNotice() = default;

void FailureNotice::sayRunsInBackgroundIfFirstLaunchFails() {
    firstLaunchPending_ = true;
}

void FailureNotice::refresh() {
    if (firstLaunchPending_) {
        switch (backgroundNote(server_.state(), server_.serverPid())) {
        case BackgroundNote::pending:
            break;
        case BackgroundNote::separate:
            firstLaunchPending_ = false;
            break;
        case BackgroundNote::inFailureNotice:
            firstLaunchPending_ = false;
            inBackground_ = true;
            break;
        }
    }
    Wanted next = wanted(server_.state(), crashes(), inBackground_);
    recheck_.reset();
    switch (next.step) {
    case Step::keep:
        if (next.recheckIn)
            recheck_ = loop_.runAfter(std::chrono::ceil<std::chrono::milliseconds>(*next.recheckIn),
                                      [this] { refreshSoon_.schedule(); });
        return;
    case Step::withdraw:
        if (!shown_ && !seriesClosed_)
            return;
        shown_.reset();
        seriesClosed_ = false;
        inBackground_ = false; // said once, at start-up
        if (sending_)
            withdrawn_ = true;
        notifications_.close(std::exchange(id_, 0));
        return;
    case Step::show:
        if (seriesClosed_ || shown_ == next.notice)
            return;
        shown_ = std::move(next.notice);
        withdrawn_ = false;
        send();
        return;
    }
}

FailureNotice::Crashes FailureNotice::crashes() {
    const auto now = loop_.now();
    // Each exit of the server's own with a code other than 0 is a crash, counted once.
    const auto& lastExit = server_.lastExit();
    if (lastExit && lastExit != countedExit_) {
        countedExit_ = lastExit;
        if (lastExit->code && *lastExit->code != 0)
            crashTimes_.push_back(lastExit->at);
    }
    // A stop by the user ends the episode.
    if (server_.state().kind() == SupervisorState::Case::stopped)
        crashTimes_.clear();
    while (!crashTimes_.empty() && now - crashTimes_.front() > crashWindow)
        crashTimes_.pop_front();
    Crashes crashes{.inARow = server_.crashCount(),
                    .recent = static_cast<std::int64_t>(crashTimes_.size()),
                    .recentSpan = {},
                    .sinceLast = {},
                    .lastExit = lastExit};
    if (!crashTimes_.empty()) {
        crashes.recentSpan = now - crashTimes_.front();
        crashes.sinceLast = now - crashTimes_.back();
    }
    return crashes;
}

void FailureNotice::send() {
    // The id of the first notification is needed to replace it, so one request at a time.
    if (sending_) {
        resend_ = true;
        return;
    }
    sending_ = true;
    notifications_.notify(*shown_, id_, [this](uint id) {
        sending_ = false;
        if (withdrawn_) {
            withdrawn_ = false;
            notifications_.close(id);
            return;
        }
        id_ = id;
        if (std::exchange(resend_, false) && shown_)
            send();
    });
}

} // namespace nerio
