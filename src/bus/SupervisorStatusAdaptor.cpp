/*
 * Turns property reads and method calls from the bus into calls on the SupervisorStatus that owns
 * the adaptor. A property read takes a fresh snapshot, so it can be ahead of the last announced
 * change. The methods refuse calls that bring arguments, then run the matching command if one is
 * set. Qt answers Start, Restart and Activate when the slot returns, while Stop and Quit delay
 * their reply until the server has stopped.
 */
#include "SupervisorStatusAdaptor.h"

#include "SupervisorStatus.h"

#include <QDBusError>
#include <QDBusMessage>

namespace nerio {

SupervisorStatusAdaptor::SupervisorStatusAdaptor(SupervisorStatus* status)
    : QDBusAbstractAdaptor(status)
    , status_(status) {}

QString SupervisorStatusAdaptor::state() const {
    return status_->current().state;
}
QString SupervisorStatusAdaptor::message() const {
    return status_->current().message;
}
QString SupervisorStatusAdaptor::label() const {
    return status_->current().label;
}
bool SupervisorStatusAdaptor::reachable() const {
    return status_->current().reachable;
}
QString SupervisorStatusAdaptor::serverURL() const {
    return status_->current().serverURL;
}
QString SupervisorStatusAdaptor::version() const {
    return status_->current().version;
}
int SupervisorStatusAdaptor::serverPid() const {
    return status_->current().serverPid;
}
qlonglong SupervisorStatusAdaptor::crashCount() const {
    return status_->current().crashCount;
}
QString SupervisorStatusAdaptor::logFile() const {
    return status_->current().logFile;
}
QVariantMap SupervisorStatusAdaptor::lastExit() const {
    return status_->current().lastExit;
}
qlonglong SupervisorStatusAdaptor::serverStarted() const {
    return status_->current().serverStarted;
}

bool SupervisorStatusAdaptor::refusedArguments(const QDBusMessage& call) {
    if (call.signature().isEmpty())
        return false;
    // Goes through status_, which carries the QDBusContext of the current call. sendErrorReply()
    // also marks the reply as delayed, so Qt adds no second one after the slot returns.
    status_->sendErrorReply(
        QDBusError::InvalidArgs,
        QStringLiteral("%1 takes no arguments, not '%2'").arg(call.member(), call.signature()));
    return true;
}

void SupervisorStatusAdaptor::Start(const QDBusMessage& call) {
    if (refusedArguments(call))
        return;
    if (status_->commands().start)
        status_->commands().start();
}

void SupervisorStatusAdaptor::Stop(const QDBusMessage& call) {
    if (refusedArguments(call) || !status_->commands().stop)
        return;
    // A Stop that joins a stop under way returns at once; its reply waits for that stop.
    status_->setDelayedReply(true);
    // The call context ends with this slot, so the callback keeps its own copies of the connection
    // and of the prepared reply.
    status_->commands().stop(
        [bus = status_->connection(), reply = call.createReply()] { bus.send(reply); });
}

void SupervisorStatusAdaptor::Restart(const QDBusMessage& call) {
    if (refusedArguments(call))
        return;
    if (status_->commands().restart)
        status_->commands().restart();
}

void SupervisorStatusAdaptor::Quit(const QDBusMessage& call) {
    if (refusedArguments(call))
        return;
    status_->quit(call);
}

void SupervisorStatusAdaptor::Activate(const QDBusMessage& call) {
    if (refusedArguments(call))
        return;
    if (status_->commands().activate)
        status_->commands().activate();
}

} // namespace nerio
