#include "StateWaiter.h"

#include "StatusBus.h"

#include <QDBusMessage>
#include <QDBusVariant>

namespace nerio {

StateWaiter::StateWaiter(QDBusConnection bus, QString wanted, QObject* parent)
    : QObject(parent)
    , bus_(std::move(bus))
    , wanted_(std::move(wanted))
    , launcher_(QString::fromLatin1(StatusBus::serviceName), bus_,
                QDBusServiceWatcher::WatchForRegistration |
                    QDBusServiceWatcher::WatchForUnregistration) {
    connect(&launcher_, &QDBusServiceWatcher::serviceRegistered, this, &StateWaiter::ask);
    connect(&launcher_, &QDBusServiceWatcher::serviceUnregistered, this,
            [this] { finish(Outcome::notRunning); });
    limit_.setSingleShot(true);
    connect(&limit_, &QTimer::timeout, this, [this] { finish(Outcome::timedOut); });
}

StateWaiter::Outcome StateWaiter::wait(std::optional<std::chrono::milliseconds> limit) {
    bus_.connect(
        QString::fromLatin1(StatusBus::serviceName), QString::fromLatin1(StatusBus::objectPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
        this, SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    ask();
    if (!outcome_) {
        if (limit)
            limit_.start(*limit);
        loop_.exec();
    }
    return outcome_.value_or(Outcome::notRunning);
}

void StateWaiter::ask() {
    auto get = QDBusMessage::createMethodCall(
        QString::fromLatin1(StatusBus::serviceName), QString::fromLatin1(StatusBus::objectPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QString::fromLatin1(StatusBus::interfaceName) << QStringLiteral("State");
    const QDBusMessage reply = bus_.call(get, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        seen(reply.arguments().constFirst().value<QDBusVariant>().variant().toString());
}

void StateWaiter::propertiesChanged(const QString& interface, const QVariantMap& changed,
                                    const QStringList&) {
    if (interface == QLatin1String(StatusBus::interfaceName) &&
        changed.contains(QStringLiteral("State")))
        seen(changed.value(QStringLiteral("State")).toString());
}

void StateWaiter::seen(const QString& state) {
    lastState_ = state;
    if (state == wanted_)
        finish(Outcome::reached);
}

void StateWaiter::finish(Outcome outcome) {
    if (outcome_)
        return;
    outcome_ = outcome;
    limit_.stop();
    loop_.quit();
}

} // namespace nerio
