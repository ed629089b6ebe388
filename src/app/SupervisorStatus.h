#pragma once

#include "StatusSnapshot.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <functional>

namespace nerio {

class ServerSupervisor;

// The supervisor as the session bus sees it: bus name com.nerio.admin.launcher, object
// /com/nerio/admin/launcher, interface com.nerio.admin.launcher.Supervisor. The bus context
// lets a method reply later than it returns.
class SupervisorStatus : public QObject, public QDBusContext {
    Q_OBJECT

public:
    static constexpr const char* serviceName = "com.nerio.admin.launcher";
    static constexpr const char* objectPath = "/com/nerio/admin/launcher";
    static constexpr const char* interfaceName = "com.nerio.admin.launcher.Supervisor";

    struct Commands {
        std::function<void()> start;
        // Calls its argument, if any, once the stop has finished (perhaps one already under way).
        std::function<void(std::function<void()>)> stop;
        std::function<void()> restart;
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
