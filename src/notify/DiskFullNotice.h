#pragma once

#include "DesktopNotifications.h"

#include <QObject>
#include <functional>

namespace nerio {

class ServerSupervisor;

// Tells the user, once, that the disk holding the server's log is full, and takes the
// notification down when there is room again.
class DiskFullNotice : public QObject {
    Q_OBJECT

public:
    static DesktopNotifications::Notice notice();

    // Follows the supervisor's logDiskFull().
    DiskFullNotice(const ServerSupervisor& server, DesktopNotifications& notifications,
                   QObject* parent = nullptr);
    // Follows `full`, read at each refresh().
    DiskFullNotice(std::function<bool()> full, DesktopNotifications& notifications,
                   QObject* parent = nullptr);

    // Brings the notification in line with `full` after it may have changed.
    void refresh();

private:
    std::function<bool()> full_;
    DesktopNotifications& notifications_;
    bool shown_ = false;
    bool sending_ = false; // a request is out; its id is not known yet
    uint id_ = 0;
};

} // namespace nerio
