#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <cstdint>

namespace nerio {

class ServerSupervisor;

// What the session-bus status object shows, keyed by the bus property names.
struct StatusSnapshot {
    QString state;
    QString message;
    QString label;
    bool reachable = false;
    QString serverURL;
    QString version;
    std::int32_t serverPid = 0;
    std::int64_t crashCount = 0;
    QString logFile;
    // "code" (i, absent when unknown), "signal" (s, only for a signal) and "time" (x, seconds
    // since 1970); empty before the server's first exit of its own.
    QVariantMap lastExit;
    std::int64_t serverStarted = 0; // seconds since 1970, 0 without a server process

    static StatusSnapshot of(const ServerSupervisor& server);

    // Every property with its bus type: State s, Message s, Label s, Reachable b,
    // ServerURL s, Version s, ServerPid i, CrashCount x, LogFile s, LastExit a{sv}, ServerStarted
    // x.
    QVariantMap properties() const;

    // Only the properties whose values differ from `before`.
    QVariantMap changedSince(const StatusSnapshot& before) const;

    friend bool operator==(const StatusSnapshot&, const StatusSnapshot&) = default;
};

} // namespace nerio
