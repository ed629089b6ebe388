/*
 * Turns a yes-or-no condition into a notification that comes and goes with it. shown_ is the last
 * value acted on, not whether anything is on screen: a dismissal clears only id_, so further
 * refreshes with the same value send nothing.
 */
#include "DiskFullNotice.h"

#include "ServerSupervisor.h"

#include <utility>

namespace nerio {

DesktopNotifications::Notice DiskFullNotice::notice() {
    return {
        .summary = QStringLiteral("The disk holding the server's log is full"),
        .body = QStringLiteral("Nerio Admin's output is lost until there is room again on the "
                               "disk that holds its log."),
        .icon = QStringLiteral("com.nerio.admin.launcher-exclamationmark-triangle-symbolic"),
        .actions = {},
    };
}

DiskFullNotice::DiskFullNotice(const ServerSupervisor& server, DesktopNotifications& notifications,
                               QObject* parent)
    : DiskFullNotice([&server] { return server.logDiskFull(); }, notifications, parent) {
    connect(&server, &ServerSupervisor::logDiskFullChanged, this, &DiskFullNotice::refresh);
}

DiskFullNotice::DiskFullNotice(std::function<bool()> full, DesktopNotifications& notifications,
                               QObject* parent)
    : QObject(parent)
    , full_(std::move(full))
    , notifications_(notifications) {
    connect(&notifications_, &DesktopNotifications::closed, this, [this](uint id) {
        if (id != 0 && id == id_)
            id_ = 0; // dismissed: told once, and quiet until the disk is full again
    });
    // A disk already full at construction is reported without waiting for a change.
    refresh();
}

void DiskFullNotice::refresh() {
    const bool full = full_();
    if (full == shown_)
        return;
    shown_ = full;
    if (!full) {
        // While a request is out there is no id to close yet; its callback does that instead.
        if (!sending_ && id_ != 0)
            notifications_.close(std::exchange(id_, 0));
        return;
    }
    // Full, free and full again during one request ends here: the callback finds shown_ true and
    // keeps that notification, so no second one is sent.
    if (sending_)
        return;
    sending_ = true;
    notifications_.notify(notice(), 0, [this](uint id) {
        sending_ = false;
        id_ = id;
        if (!shown_ && id_ != 0) // room came back while the request was out
            notifications_.close(std::exchange(id_, 0));
    });
}

} // namespace nerio
