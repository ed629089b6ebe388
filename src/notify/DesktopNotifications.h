#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

namespace nerio {

// A client of the desktop's notification server (org.freedesktop.Notifications), sending as
// the application's display name. Without a server every request comes to nothing.
class DesktopNotifications : public QObject {
    Q_OBJECT

public:
    // As the notification protocol numbers them: critical ones stay until dismissed.
    enum class Urgency : unsigned char { low = 0, normal = 1, critical = 2 };

    struct Notice {
        QString summary;
        QString body;
        QString icon;        // a theme icon name
        QStringList actions; // pairs of key and label
        Urgency urgency = Urgency::normal;
        friend bool operator==(const Notice&, const Notice&) = default;
    };

    explicit DesktopNotifications(QDBusConnection bus, QObject* parent = nullptr);
    ~DesktopNotifications() override;

    // Shows `notice`, in place of notification `replacesId` when that is not 0. `shown` gets
    // the server's id for it, or 0 when no server took it. GNOME Shell shows a notice replaced
    // in place without its buttons: there the old one is closed and the new one sent anew.
    void notify(const Notice& notice, uint replacesId, std::function<void(uint id)> shown = {});
    void close(uint id);

signals:
    void actionInvoked(uint id, const QString& action);
    // The server took it down (expired, dismissed by the user or closed by us).
    void closed(uint id);

private slots:
    void onActionInvoked(uint id, const QString& action);
    void onClosed(uint id, uint reason);

private:
    bool replacesInPlace() const;

    QDBusConnection bus_;
    QString serverName_;  // as GetServerInformation gives it, once it has answered
    QSet<uint> replaced_; // closed to be sent anew: their end is not the user's doing
};

} // namespace nerio
