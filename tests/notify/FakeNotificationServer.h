#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <ostream>
#include <vector>

namespace nerio::test {

inline const QString notificationsService = QStringLiteral("org.freedesktop.Notifications");
inline const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");

struct Request {
    QString member; // Notify or CloseNotification
    uint id = 0;    // the id the server gave, or the one asked to close
    friend bool operator==(const Request&, const Request&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Request& request) {
        return out << request.member.toStdString() << ' ' << request.id;
    }
};

// A notification server that numbers notices from 1 (or keeps the id it is asked to replace)
// and, as real ones do, says a notice is closed when asked to close it.
class FakeNotificationServer : public QDBusVirtualObject {
public:
    std::vector<Request> requests;
    QStringList summaries;
    QStringList bodies;
    std::vector<uint> replacesIds;
    QString name = QStringLiteral("fake");

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QVariantList arguments = message.arguments();
        if (message.member() == QLatin1String("Notify")) {
            const uint replaces = arguments.value(1).toUInt();
            const uint id = replaces != 0 ? replaces : ++lastId_;
            requests.push_back({message.member(), id});
            replacesIds.push_back(replaces);
            summaries.append(arguments.value(3).toString());
            bodies.append(arguments.value(4).toString());
            connection.send(message.createReply(QVariant::fromValue(id)));
        } else if (message.member() == QLatin1String("CloseNotification")) {
            const uint id = arguments.value(0).toUInt();
            requests.push_back({message.member(), id});
            connection.send(message.createReply());
            auto closed = QDBusMessage::createSignal(notificationsPath, notificationsService,
                                                     "NotificationClosed");
            closed << id << 3u;
            connection.send(closed);
        } else if (message.member() == QLatin1String("GetServerInformation")) {
            connection.send(message.createReply(QVariantList{name, "test", "1", "1.2"}));
        } else {
            return false;
        }
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

private:
    uint lastId_ = 0;
};

} // namespace nerio::test
