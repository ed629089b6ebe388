/*
 * Copies the supervisor's state into plain values, lays them out as a map keyed by D-Bus property
 * name, and compares two such maps to find what changed. A snapshot does not follow the
 * supervisor; a later state needs a new call of of().
 */
#include "StatusSnapshot.h"

#include "ServerSupervisor.h"
#include "StatusBus.h"

namespace nerio {
namespace {

QVariantMap exitProperty(const std::optional<ServerExit>& exit) {
    if (!exit)
        return {};
    QVariantMap value{
        {QString::fromLatin1(StatusBus::lastExitTime),
         QVariant::fromValue<qint64>(
             std::chrono::floor<std::chrono::seconds>(exit->at.time_since_epoch()).count())},
    };
    if (exit->code)
        value.insert(QString::fromLatin1(StatusBus::lastExitCode),
                     QVariant::fromValue<qint32>(*exit->code));
    if (const QString name = exit->signalName(); !name.isEmpty())
        value.insert(QString::fromLatin1(StatusBus::lastExitSignal), name);
    return value;
}

} // namespace

StatusSnapshot StatusSnapshot::of(const ServerSupervisor& server) {
    const auto& current = server.state();
    const auto started = server.serverStartedAt();
    return StatusSnapshot{
        .state = current.name(),
        .message = current.message(),
        .label = current.label(),
        .reachable = server.reachable(),
        .serverURL = server.serverURL().text,
        .version = server.version(),
        .serverPid = static_cast<std::int32_t>(server.serverPid()),
        .crashCount = server.crashCount(),
        .logFile = QString::fromStdString(server.logFile().string()),
        .lastExit = exitProperty(server.lastExit()),
        .serverStarted =
            started ? std::chrono::floor<std::chrono::seconds>(started->time_since_epoch()).count()
                    : 0,
    };
}

// The QVariant's integer type decides the D-Bus type: qint32 goes out as "i" and qint64 as "x",
// matching the signatures in StatusBus::properties. The keys must match the names there too.
QVariantMap StatusSnapshot::properties() const {
    return {
        {QStringLiteral("State"), state},
        {QStringLiteral("Message"), message},
        {QStringLiteral("Label"), label},
        {QStringLiteral("Reachable"), reachable},
        {QStringLiteral("ServerURL"), serverURL},
        {QStringLiteral("Version"), version},
        {QStringLiteral("ServerPid"), QVariant::fromValue<qint32>(serverPid)},
        {QStringLiteral("CrashCount"), QVariant::fromValue<qint64>(crashCount)},
        {QStringLiteral("LogFile"), logFile},
        {QStringLiteral("LastExit"), lastExit},
        {QStringLiteral("ServerStarted"), QVariant::fromValue<qint64>(serverStarted)},
    };
}

// Both maps have the same keys, so one pass finds every difference. If only crashCount went from 2
// to 3, the result is CrashCount with 3. LastExit is compared and returned as a whole map.
QVariantMap StatusSnapshot::changedSince(const StatusSnapshot& before) const {
    const QVariantMap now = properties();
    const QVariantMap then = before.properties();
    QVariantMap changed;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        if (then.value(it.key()) != it.value())
            changed.insert(it.key(), it.value());
    }
    return changed;
}

} // namespace nerio
