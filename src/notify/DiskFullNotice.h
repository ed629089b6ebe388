#pragma once

#include "DesktopNotifications.h"

#include <QObject>

namespace nerio {

class ServerSupervisor;

// Tells the user, once, that the disk holding the server's log is full, and takes the
// notification down when there is room again.
class DiskFullNotice : public QObject {
    Q_OBJECT

public:
    static DesktopNotifications::Notice notice();

    DiskFullNotice(const ServerSupervisor& server, DesktopNotifications& notifications,
                   QObject* parent = nullptr);

private:
    void refresh();

    const ServerSupervisor& server_;
    DesktopNotifications& notifications_;
    bool shown_ = false;
    bool sending_ = false; // a request is out; its id is not known yet
    uint id_ = 0;
};

} // namespace nerio
