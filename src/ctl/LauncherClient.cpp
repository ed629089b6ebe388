/*
 * Sends blocking D-Bus calls to the launcher's status object and sorts each result into done,
 * notRunning or failed. Both properties and call build a message and hand it to send, which
 * decides whether the bus may start a launcher and turns D-Bus errors into outcomes. When a call
 * goes unanswered, send makes a second one, to the bus daemon itself, to name the launcher's pid
 * in the error text.
 */
#include "LauncherClient.h"

#include "StatusBus.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusVariant>

namespace nerio {

LauncherClient::LauncherClient(QDBusConnection bus)
    : bus_(std::move(bus)) {}

// Fills `into` only when the outcome is done and the reply carries an argument; otherwise the map
// stays as the caller passed it.
LauncherClient::Answer LauncherClient::properties(QVariantMap& into) {
    auto message = QDBusMessage::createMethodCall(
        QString::fromLatin1(StatusBus::serviceName), QString::fromLatin1(StatusBus::objectPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    message << QString::fromLatin1(StatusBus::interfaceName);
    Answer answer = send(message, answerTimeout);
    if (answer.outcome == Outcome::done && !answer.reply.arguments().isEmpty()) {
        const auto argument = answer.reply.arguments().constFirst().value<QDBusArgument>();
        argument >> into;
        // A dictionary inside a property arrives still marshalled.
        for (QVariant& value : into) {
            if (value.metaType() != QMetaType::fromType<QDBusArgument>())
                continue;
            const auto inner = value.value<QDBusArgument>();
            // Only a marshalled map can be read into a QVariantMap, so a value of another shape,
            // such as an array, stays a QDBusArgument.
            if (inner.currentType() != QDBusArgument::MapType)
                continue;
            QVariantMap map;
            inner >> map;
            value = map;
        }
    }
    return answer;
}

LauncherClient::Answer LauncherClient::call(const char* method, std::chrono::milliseconds timeout) {
    return send(QDBusMessage::createMethodCall(QString::fromLatin1(StatusBus::serviceName),
                                               QString::fromLatin1(StatusBus::objectPath),
                                               QString::fromLatin1(StatusBus::interfaceName),
                                               QString::fromLatin1(method)),
                timeout);
}

// Asks the bus daemon rather than the launcher, so a pid comes back even when the launcher itself
// is hung. A name without an owner gives an error reply and so an empty result.
std::optional<pid_t> LauncherClient::launcherPid() {
    if (!hasBus())
        return std::nullopt;
    auto message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
    message << QString::fromLatin1(StatusBus::serviceName);
    // This wait comes on top of the one that timed out: a properties read can take 3000 ms and
    // then up to 5000 ms more here.
    const QDBusMessage reply = bus_.call(message, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return static_cast<pid_t>(reply.arguments().constFirst().toUInt());
}

QString LauncherClient::notAnswering() {
    const auto pid = launcherPid();
    return pid ? QStringLiteral("the launcher (pid %1) does not answer; it may be stopped or hung")
                     .arg(*pid)
               : QStringLiteral("the launcher does not answer");
}

// The interface is compared as well as the member, so the Properties calls, which use another
// interface, do not match.
bool LauncherClient::startsTheServer(const QDBusMessage& message) {
    return message.interface() == QLatin1String(StatusBus::interfaceName) &&
           (message.member() == QLatin1String(StatusBus::startMethod) ||
            message.member() == QLatin1String(StatusBus::restartMethod));
}

LauncherClient::Answer LauncherClient::send(const QDBusMessage& message,
                                            std::chrono::milliseconds timeout) {
    if (!hasBus())
        return {.outcome = Outcome::notRunning, .error = {}, .reply = {}};
    // Only a start brings a launcher up; asking about one, or ending it, must not start it.
    QDBusMessage sent = message;
    sent.setAutoStartService(startsTheServer(message));
    QDBusMessage reply = bus_.call(sent, QDBus::Block, static_cast<int>(timeout.count()));
    // Done means only that no error came back; the reply may still have no arguments, which is why
    // properties checks for them.
    if (reply.type() != QDBusMessage::ErrorMessage)
        return {.outcome = Outcome::done, .error = {}, .reply = reply};

    // What a call that may not start a launcher gets when none runs.
    if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return {.outcome = Outcome::notRunning, .error = {}, .reply = reply};
    // NameHasNoOwner is matched by name above because QDBusError has no type for it; in this
    // switch it would end in the default case as a failure.
    const QDBusError error(reply);
    switch (error.type()) {
    // The bus answers this when nobody owns the name and it knows no service to start for it.
    case QDBusError::ServiceUnknown:
        return {.outcome = Outcome::notRunning, .error = {}, .reply = reply};
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        return {.outcome = Outcome::failed, .error = notAnswering(), .reply = reply};
    case QDBusError::UnknownMethod:
        return {.outcome = Outcome::failed,
                .error = QStringLiteral("the running launcher does not know %1; it may be an "
                                        "older version")
                             .arg(message.member()),
                .reply = reply};
    default:
        return {.outcome = Outcome::failed, .error = error.message(), .reply = reply};
    }
}

} // namespace nerio
