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

    // How long a read of the properties may take: a launcher answers in milliseconds, so one
    // that takes this long does not answer (it is stopped or hung).
    static constexpr std::chrono::milliseconds answerTimeout{3000};

    explicit LauncherClient(QDBusConnection bus);

    QDBusConnection& bus() { return bus_; }
    bool hasBus() const { return bus_.isConnected(); }

    // Every property of the status object, by its bus name; LastExit as a QVariantMap.
    Answer properties(QVariantMap& into);
    Answer call(const char* method, std::chrono::milliseconds timeout);

    // The launcher's process id as the bus knows it; empty without a launcher.
    std::optional<pid_t> launcherPid();

    // "the launcher (pid N) does not answer", for a launcher that holds its name but is
    // stopped or hung.
    QString notAnswering();

    // Start and Restart may have the bus start a launcher for them; nothing else sent here does.
    static bool startsTheServer(const QDBusMessage& message);

private:
    Answer send(const QDBusMessage& message, std::chrono::milliseconds timeout);

    QDBusConnection bus_;
};

} // namespace nerio
