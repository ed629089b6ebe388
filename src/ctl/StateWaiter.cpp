/*
 * Blocks in its own event loop until the launcher's State equals the wanted value, the launcher's
 * name leaves the bus or the limit passes. States come from PropertiesChanged signals and from
 * replies to ask, and both go through seen, which ends the wait on a match. The first outcome
 * stays recorded and is not reset, so one object serves one wait.
 */
#include "StateWaiter.h"

#include "LauncherClient.h"
#include "StatusBus.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <algorithm>

namespace nerio {

StateWaiter::StateWaiter(QDBusConnection bus, QString wanted, QObject* parent)
    : QObject(parent)
    , bus_(std::move(bus))
    , wanted_(std::move(wanted))
    , launcher_(QString::fromLatin1(StatusBus::serviceName), bus_,
                QDBusServiceWatcher::WatchForRegistration |
                    QDBusServiceWatcher::WatchForUnregistration) {
    // A launcher that appears during the wait may already be in the wanted State, with no further
    // change to signal, so it is asked at once.
    connect(&launcher_, &QDBusServiceWatcher::serviceRegistered, this, &StateWaiter::ask);
    connect(&launcher_, &QDBusServiceWatcher::serviceUnregistered, this,
            [this] { finish(Outcome::notRunning); });
    limit_.setSingleShot(true);
    connect(&limit_, &QTimer::timeout, this, [this] { finish(Outcome::timedOut); });
}

StateWaiter::Outcome StateWaiter::wait(std::optional<std::chrono::milliseconds> limit) {
    // The slot is named by a string, so its signature must stay the same as the declared one; the
    // compiler does not check it.
    bus_.connect(
        QString::fromLatin1(StatusBus::serviceName), QString::fromLatin1(StatusBus::objectPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
        this, SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    // The timer ends the wait; the deadline shortens the timeout of each question asked within it.
    if (limit) {
        deadline_ = QDeadlineTimer(*limit);
        limit_.start(*limit);
    }
    ask();
    // Quitting a loop that is not yet running has no effect, so an outcome already recorded must
    // skip exec.
    if (!outcome_)
        loop_.exec();
    return outcome_.value_or(Outcome::notRunning);
}

void StateWaiter::ask() {
    // One question at a time; one asked meanwhile follows it.
    if (asking_) {
        askAgain_ = true;
        return;
    }
    auto get = QDBusMessage::createMethodCall(
        QString::fromLatin1(StatusBus::serviceName), QString::fromLatin1(StatusBus::objectPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QString::fromLatin1(StatusBus::interfaceName) << QStringLiteral("State");
    get.setAutoStartService(false);
    // With 1200 ms left, the usual 3000 ms become 1200; with nothing left, the timeout is 1 ms.
    std::chrono::milliseconds timeout = LauncherClient::answerTimeout;
    if (!deadline_.isForever())
        timeout = std::clamp(std::chrono::milliseconds(deadline_.remainingTime()),
                             std::chrono::milliseconds(1), timeout);
    asking_ = true;
    auto* watcher =
        new QDBusPendingCallWatcher(bus_.asyncCall(get, static_cast<int>(timeout.count())), this);
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            asking_ = false;
            const QDBusMessage reply = call->reply();
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                // Get wraps the property's value in a D-Bus variant, which has to be opened before
                // the string can be read.
                seen(reply.arguments().constFirst().value<QDBusVariant>().variant().toString());
            } else {
                const auto error = QDBusError(reply).type();
                // Without an owner the name's registration asks again.
                const bool silent = error == QDBusError::NoReply || error == QDBusError::Timeout ||
                                    error == QDBusError::TimedOut;
                unanswered_ = unanswered_ || silent;
                askAgain_ = askAgain_ || silent;
            }
            // The flag is cleared before asking, so a request made during the next question is
            // kept for its reply. Once an outcome is set, the questions stop.
            if (std::exchange(askAgain_, false) && !outcome_)
                ask();
        });
}

void StateWaiter::propertiesChanged(const QString& interface, const QVariantMap& changed,
                                    const QStringList&) {
    if (interface == QLatin1String(StatusBus::interfaceName) &&
        changed.contains(QStringLiteral("State")))
        seen(changed.value(QStringLiteral("State")).toString());
}

void StateWaiter::seen(const QString& state) {
    // Any State, wanted or not, shows that the launcher answers, so an earlier silence no longer
    // counts.
    unanswered_ = false;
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
