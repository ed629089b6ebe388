#include "SupervisorStatusAdaptor.h"

#include "SupervisorStatus.h"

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

void SupervisorStatusAdaptor::Start() {
    if (status_->commands().start)
        status_->commands().start();
}

void SupervisorStatusAdaptor::Stop() {
    if (!status_->commands().stop)
        return;
    // A Stop that joins a stop under way returns at once; its reply waits for that stop.
    std::function<void()> done;
    if (status_->calledFromDBus()) {
        status_->setDelayedReply(true);
        done = [bus = status_->connection(), reply = status_->message().createReply()] {
            bus.send(reply);
        };
    }
    status_->commands().stop(std::move(done));
}

void SupervisorStatusAdaptor::Restart() {
    if (status_->commands().restart)
        status_->commands().restart();
}

void SupervisorStatusAdaptor::Quit(const QDBusMessage& message) {
    status_->quit(message);
}

void SupervisorStatusAdaptor::Activate() {
    if (status_->commands().activate)
        status_->commands().activate();
}

} // namespace nerio
