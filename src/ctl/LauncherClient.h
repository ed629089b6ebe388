#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <optional>
#include <sys/types.h>

namespace nerio {

// The launcher's status object as a client sees it: its properties and its methods, with
// failures told apart as "no launcher" and "the launcher did not do it".
class LauncherClient {
public:
    enum class Outcome { done, notRunning, failed };

    struct Answer {
        Outcome outcome = Outcome::done;
        QString error; // for `failed`: what went wrong, in words
        QDBusMessage reply;
    };

    explicit LauncherClient(QDBusConnection bus);

    QDBusConnection& bus() { return bus_; }
    bool hasBus() const { return bus_.isConnected(); }

    // Every property of the status object, by its bus name.
    Answer properties(QVariantMap& into);
    Answer call(const char* method, std::chrono::milliseconds timeout);

    // The launcher's process id as the bus knows it; empty without a launcher.
    std::optional<pid_t> launcherPid();

private:
    Answer send(const QDBusMessage& message, std::chrono::milliseconds timeout);

    QDBusConnection bus_;
};

} // namespace nerio
