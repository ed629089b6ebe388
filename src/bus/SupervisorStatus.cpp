/*
 * Puts a ServerSupervisor on the session bus and announces what changes. The supervisor's signals
 * schedule refresh(), which first compares a few cheap inputs, then takes a snapshot and sends
 * only the properties that differ from the last one. Nothing is announced before publish() has
 * registered the object. Quit calls stay unanswered until quitFinished() reports that the server
 * has stopped.
 */
#include "SupervisorStatus.h"

#include "ServerSupervisor.h"
#include "StatusBus.h"
#include "SupervisorStatusAdaptor.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace nerio {

// bus_ gets its working connection only in publish(); until then published_ keeps refresh() from
// sending on it.
SupervisorStatus::SupervisorStatus(const ServerSupervisor& server, Commands commands,
                                   QObject* parent)
    : QObject(parent)
    , server_(server)
    , commands_(std::move(commands))
    , announced_(StatusSnapshot::of(server))
    , announcedFrom_(inputsOf(server))
    , bus_(QString()) {
    // Owned by this object as its QObject parent; ExportAdaptors in publish() serves the adaptors
    // found among the children.
    new SupervisorStatusAdaptor(this);
    // willChange() comes before the assignment, so the new values are read a step later.
    connect(&server, &ServerSupervisor::willChange, this, [this] { refreshSoon_.schedule(); });
    connect(&server, &ServerSupervisor::detailsChanged, this, [this] { refreshSoon_.schedule(); });
}

SupervisorStatus::~SupervisorStatus() {
    if (published_) {
        bus_.unregisterObject(QString::fromLatin1(StatusBus::objectPath));
        bus_.unregisterService(QString::fromLatin1(StatusBus::serviceName));
    }
}

bool SupervisorStatus::publish(QDBusConnection bus, QString& error) {
    bus_ = bus;
    if (!bus_.registerObject(QString::fromLatin1(StatusBus::objectPath), this,
                             QDBusConnection::ExportAdaptors)) {
        error = QStringLiteral("cannot serve %1: %2")
                    .arg(QString::fromLatin1(StatusBus::objectPath), bus_.lastError().message());
        return false;
    }
    // Set before the name is requested, so that the destructor withdraws the object even when the
    // name is refused.
    published_ = true;
    if (!bus_.registerService(QString::fromLatin1(StatusBus::serviceName))) {
        error = QStringLiteral("cannot own the bus name %1: %2")
                    .arg(QString::fromLatin1(StatusBus::serviceName), bus_.lastError().message());
        return false;
    }
    // Clients can read these values from now on, so later signals count their changes from here.
    announced_ = current();
    announcedFrom_ = inputsOf(server_);
    return true;
}

SupervisorStatus::Inputs SupervisorStatus::inputsOf(const ServerSupervisor& server) {
    return {server.state(), server.reachable(), server.serverURL(), server.serverPid(),
            server.crashCount()};
}

StatusSnapshot SupervisorStatus::current() const {
    return StatusSnapshot::of(server_);
}

void SupervisorStatus::refresh() {
    Inputs from = inputsOf(server_);
    if (from == announcedFrom_)
        return;
    announcedFrom_ = std::move(from);
    const StatusSnapshot now = current();
    const QVariantMap changed = now.changedSince(announced_);
    announced_ = now;
    if (changed.isEmpty() || !published_)
        return;

    auto signal = QDBusMessage::createSignal(QString::fromLatin1(StatusBus::objectPath),
                                             QStringLiteral("org.freedesktop.DBus.Properties"),
                                             QStringLiteral("PropertiesChanged"));
    // The empty list is the one for invalidated properties: each changed property is sent with its
    // new value.
    signal << QString::fromLatin1(StatusBus::interfaceName) << changed << QStringList();
    bus_.send(signal);
}

void SupervisorStatus::quit(const QDBusMessage& call) {
    if (quitFinished_) {
        bus_.send(call.createReply());
        return;
    }
    // The reply waits for the server, which a quit already under way may still be stopping.
    call.setDelayedReply(true);
    // Queued before the command runs, because a quit that finishes at once may call quitFinished()
    // from inside it, and that answers only queued calls.
    quitCalls_.append(call);
    if (commands_.quit)
        commands_.quit();
}

void SupervisorStatus::quitFinished() {
    quitFinished_ = true;
    // The loop may end before a queued refresh runs; watchers still learn of the stop.
    refresh();
    // The list is emptied before sending, so a call gets one reply even if this runs again.
    for (const QDBusMessage& call : std::exchange(quitCalls_, {}))
        bus_.send(call.createReply());
}

} // namespace nerio
