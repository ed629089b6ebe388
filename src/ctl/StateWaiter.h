#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <chrono>
#include <optional>

namespace nerio {

// Waits for the launcher's State to become one value, told by PropertiesChanged; the bus is
// asked only after the subscription, so that no change falls between the two. A launcher not
// yet on the bus is waited for too; one that leaves it ends the wait. The limit bounds the
// whole wait: a launcher that does not answer is asked again within it, never past it.
class StateWaiter : public QObject {
    Q_OBJECT

public:
    enum class Outcome { reached, timedOut, notRunning };

    StateWaiter(QDBusConnection bus, QString wanted, QObject* parent = nullptr);

    // Without a limit it waits for as long as it takes.
    Outcome wait(std::optional<std::chrono::milliseconds> limit);

    // The last State seen, for a message after a timeout.
    const QString& lastState() const { return lastState_; }
    // A launcher held the bus name but left a question about its State unanswered, or has
    // not answered the one still open.
    bool unanswered() const { return unanswered_ || asking_; }

private slots:
    void propertiesChanged(const QString& interface, const QVariantMap& changed,
                           const QStringList& invalidated);

private:
    void ask();
    void seen(const QString& state);
    void finish(Outcome outcome);

    QDBusConnection bus_;
    QString wanted_;
    QString lastState_;
    QDBusServiceWatcher launcher_;
    QEventLoop loop_;
    QTimer limit_;
    QDeadlineTimer deadline_{QDeadlineTimer::Forever};
    bool asking_ = false;
    bool askAgain_ = false;
    bool unanswered_ = false;
    std::optional<Outcome> outcome_;
};

} // namespace nerio
