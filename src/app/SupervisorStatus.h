#pragma once

#include "StatusSnapshot.h"

#include <QDBusConnection>
#include <QObject>
#include <functional>

namespace nerio {

class ServerSupervisor;

// The supervisor as the session bus sees it: bus name com.nerio.admin.launcher, object
// /com/nerio/admin/launcher, interface com.nerio.admin.launcher.Supervisor.
class SupervisorStatus : public QObject {
    Q_OBJECT

public:
    static constexpr const char* serviceName = "com.nerio.admin.launcher";
    static constexpr const char* objectPath = "/com/nerio/admin/launcher";
    static constexpr const char* interfaceName = "com.nerio.admin.launcher.Supervisor";

    struct Commands {
        std::function<void()> start;
        std::function<void()> stop; // returns once the stop has finished
        std::function<void()> restart;
        std::function<void()> activate; // another launcher was started
    };

    SupervisorStatus(const ServerSupervisor& server, Commands commands, QObject* parent = nullptr);
    ~SupervisorStatus() override;

    // Registers the object and takes the bus name; false, with the reason in `error`, if
    // either fails.
    bool publish(QDBusConnection bus, QString& error);

    StatusSnapshot current() const;
    const Commands& commands() const { return commands_; }

private:
    void scheduleRefresh();
    void refresh();

    const ServerSupervisor& server_;
    Commands commands_;
    StatusSnapshot announced_;
    bool refreshPending_ = false;
    bool published_ = false;
    QDBusConnection bus_;
};

} // namespace nerio
