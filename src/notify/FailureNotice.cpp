#include "FailureNotice.h"

#include "ServerSupervisor.h"
#include "SupervisorState.h"

namespace nerio {

FailureNotice::Wanted FailureNotice::wanted(const SupervisorState& state, std::int64_t crashCount) {
    using Case = SupervisorState::Case;
    switch (state.kind()) {
    case Case::failed:
        // A failed launch has no crash to count; a crash series speaks up at its third crash.
        if (crashCount != 0 && crashCount < crashesBeforeNotice)
            return {};
        return {Step::show,
                {
                    .summary = SupervisorState::failed({}).label(),
                    .body = state.message(),
                    .icon = QStringLiteral(
                        "com.nerio.admin.launcher-exclamationmark-triangle-symbolic"),
                    .actions = {QString::fromLatin1(showLogsAction), QStringLiteral("Show Logs")},
                }};
    case Case::running:
    case Case::stopped:
        return {Step::withdraw, {}};
    case Case::starting:
    case Case::restarting:
    case Case::external:
        break;
    }
    return {};
}

FailureNotice::FailureNotice(const ServerSupervisor& server, DesktopNotifications& notifications,
                             std::function<void()> showLogs, QObject* parent)
    : QObject(parent)
    , server_(server)
    , notifications_(notifications)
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

void FailureNotice::refresh() {
    Wanted next = wanted(server_.state(), server_.crashCount());
    switch (next.step) {
    case Step::keep:
        return;
    case Step::withdraw:
        if (!shown_ && !seriesClosed_)
            return;
        shown_.reset();
        seriesClosed_ = false;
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
