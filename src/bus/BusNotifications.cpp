/*
 * Subscribes to both members on the connection given to listen() and turns each arriving signal
 * into a call of the matching callback. The connection is kept in bus_, because the destructor has
 * to cancel the subscriptions on the same one.
 */
#include "BusNotifications.h"

#include <QDBusMessage>

namespace nerio {

// The connection with an empty name is a placeholder until listen() replaces it, as
// QDBusConnection has no default constructor.
BusNotifications::BusNotifications(std::function<void()> onStart, std::function<void()> onStop,
                                   QObject* parent)
    : QObject(parent)
    , onStart_(std::move(onStart))
    , onStop_(std::move(onStop))
    , bus_(QString()) {}

BusNotifications::~BusNotifications() {
    if (!listening_)
        return;
    const auto interface = QString::fromLatin1(interfaceName);
    bus_.disconnect(QString(), QString(), interface, QString::fromLatin1(startMember), this,
                    SLOT(startReceived(QDBusMessage)));
    bus_.disconnect(QString(), QString(), interface, QString::fromLatin1(stopMember), this,
                    SLOT(stopReceived(QDBusMessage)));
}

bool BusNotifications::listen(QDBusConnection bus) {
    bus_ = bus;
    const auto interface = QString::fromLatin1(interfaceName);
    // An empty service and path match every sender and every object.
    const bool start =
        bus_.connect(QString(), QString(), interface, QString::fromLatin1(startMember), this,
                     SLOT(startReceived(QDBusMessage)));
    const bool stop = bus_.connect(QString(), QString(), interface, QString::fromLatin1(stopMember),
                                   this, SLOT(stopReceived(QDBusMessage)));
    // One accepted subscription is enough to need cancelling: with start accepted and stop
    // refused, listening_ is true and the result false.
    listening_ = start || stop;
    return start && stop;
}

void BusNotifications::startReceived(const QDBusMessage&) {
    // Calling an empty std::function would throw.
    if (onStart_)
        onStart_();
}

void BusNotifications::stopReceived(const QDBusMessage&) {
    if (onStop_)
        onStop_();
}

} // namespace nerio
