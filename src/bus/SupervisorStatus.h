#pragma once

#include "OncePerTurn.h"
#include "StatusSnapshot.h"
#include "SupervisorState.h"
#include "WrittenURL.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <cstdint>
#include <functional>
#include <sys/types.h>

namespace nerio {

class ServerSupervisor;

// The supervisor as the session bus sees it: bus name com.nerio.admin.launcher, object
// /com/nerio/admin/launcher, interface com.nerio.admin.launcher.Supervisor. The bus context
// lets a method reply later than it returns.
class SupervisorStatus : public QObject, public QDBusContext {
    Q_OBJECT

public:
    struct Commands {
        std::function<void()> start;
        // Calls its argument, if any, once the stop has finished (perhaps one already under way).
        std::function<void(std::function<void()>)> stop;
        std::function<void()> restart;
        std::function<void()> quit;     // the quit sequence; may return before it has finished
        std::function<void()> activate; // another launcher was started
    };

    SupervisorStatus(const ServerSupervisor& server, Commands commands, QObject* parent = nullptr);
    ~SupervisorStatus() override;

    // Registers the object and takes the bus name; false, with the reason in `error`, if
    // either fails.
    bool publish(QDBusConnection bus, QString& error);

    StatusSnapshot current() const;
    const Commands& commands() const { return commands_; }

    // A Quit call: answered by quitFinished(), at once if that has already happened.
    void quit(const QDBusMessage& call);
    // The quit sequence has stopped the server: the last change is announced and every Quit
    // call waiting for it is answered.
    void quitFinished();

private:
    void refresh();

    // What a snapshot is made of that can change; while it stays the same, so does the
    // snapshot, and a health check that changed nothing costs no strings.
    struct Inputs {
        SupervisorState state;
        bool reachable = false;
        WrittenURL serverURL;
        pid_t serverPid = 0;
        std::int64_t crashCount = 0;
        friend bool operator==(const Inputs&, const Inputs&) = default;
    };
    static Inputs inputsOf(const ServerSupervisor& server);

    const ServerSupervisor& server_;
    Commands commands_;
    StatusSnapshot announced_;
    Inputs announcedFrom_;
    OncePerTurn refreshSoon_{this, [this] { refresh(); }};
    bool published_ = false;
    QDBusConnection bus_;
    QList<QDBusMessage> quitCalls_;
    bool quitFinished_ = false;
};

} // namespace nerio
