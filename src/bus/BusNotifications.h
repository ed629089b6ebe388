#pragma once

#include <QDBusConnection>
#include <QObject>
#include <functional>

class QDBusMessage;

namespace nerio {

// The two notifications other programs of the user send to start or stop the server:
// session-bus signals of interface com.nerio.admin.launcher, member "start" or "stop", from
// any sender, on any object path. Their arguments carry nothing and are ignored.
class BusNotifications : public QObject {
    Q_OBJECT

public:
    static constexpr const char* interfaceName = "com.nerio.admin.launcher";
    static constexpr const char* startMember = "start";
    static constexpr const char* stopMember = "stop";

    BusNotifications(std::function<void()> onStart, std::function<void()> onStop,
                     QObject* parent = nullptr);
    ~BusNotifications() override;

    // False if the bus refused either subscription.
    bool listen(QDBusConnection bus);

private slots:
    // A QDBusMessage as the only parameter lets signals with any arguments through.
    void startReceived(const QDBusMessage& message);
    void stopReceived(const QDBusMessage& message);

private:
    std::function<void()> onStart_;
    std::function<void()> onStop_;
    QDBusConnection bus_;
    bool listening_ = false;
};

} // namespace nerio
