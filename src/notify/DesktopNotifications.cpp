/*
 * Speaks to the notification server over D-Bus without waiting for replies. notify() passes the id
 * from the reply to its callback, and the server's later signals are relayed with their ids, which
 * listeners compare with their own. The server's name, asked for once at construction, decides
 * whether a notice is replaced in place or closed and sent anew.
 */
#include "DesktopNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QVariantMap>
#include <utility>

namespace nerio {
namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , bus_(std::move(bus)) {
    // D-Bus signals are connected by string, so the slot's parameter types must match the signal's
    // arguments; a mismatch shows only at run time.
    bus_.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                 SLOT(onActionInvoked(uint, QString)));
    bus_.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                 SLOT(onClosed(uint, uint)));
    auto* pending = new QDBusPendingCallWatcher(
        bus_.asyncCall(QDBusMessage::createMethodCall(service, path, interface,
                                                      QStringLiteral("GetServerInformation"))),
        this);
    // The watcher is a child of this object, so no reply is handled after destruction.
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* watcher) {
                watcher->deleteLater();
                const QDBusMessage reply = watcher->reply();
                if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                    serverName_ = reply.arguments().constFirst().toString();
            });
}

// Until the name has arrived, or if the request failed, it is empty and replacing in place is
// assumed.
bool DesktopNotifications::replacesInPlace() const {
    return serverName_ != QLatin1String("gnome-shell");
}

DesktopNotifications::~DesktopNotifications() {
    bus_.disconnect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                    SLOT(onActionInvoked(uint, QString)));
    bus_.disconnect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                    SLOT(onClosed(uint, uint)));
}

void DesktopNotifications::notify(const Notice& notice, uint replacesId,
                                  std::function<void(uint id)> shown) {
    if (replacesId != 0 && !replacesInPlace()) {
        // Noted before the close request goes out, so that onClosed() can recognise the signal it
        // causes. With replacesId 7, the 7 is noted and closed, the exchange leaves 0, and Notify
        // below asks for a fresh notification.
        replaced_.insert(replacesId);
        close(std::exchange(replacesId, 0));
    }
    auto call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    const QVariantMap hints{
        {QStringLiteral("desktop-entry"), QStringLiteral("com.nerio.admin.launcher")},
        {QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(notice.urgency))},
    };
    // Qt derives the D-Bus signature from the C++ types, so order and types must be those of
    // Notify: the id stays a uint and the urgency above a byte. The final -1 leaves the expiry
    // time to the server.
    call << QGuiApplication::applicationDisplayName() << replacesId << notice.icon << notice.summary
         << notice.body << notice.actions << hints << -1;
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    // Runs from the event loop after notify() has returned, so a caller can't count on having the
    // id straight away.
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [shown = std::move(shown)](QDBusPendingCallWatcher* watcher) {
                watcher->deleteLater();
                const QDBusPendingReply<uint> reply = *watcher;
                if (shown)
                    shown(reply.isError() ? 0 : reply.value());
            });
}

// Accepts 0 as "nothing to close", so callers may pass an id they never received.
void DesktopNotifications::close(uint id) {
    if (id == 0)
        return;
    auto call = QDBusMessage::createMethodCall(service, path, interface,
                                               QStringLiteral("CloseNotification"));
    call << id;
    bus_.asyncCall(call);
}

void DesktopNotifications::onActionInvoked(uint id, const QString& action) {
    emit actionInvoked(id, action);
}

void DesktopNotifications::onClosed(uint id, uint) {
    // remove() tells whether the id was noted and drops it at once, so one replacement silences
    // one signal.
    if (replaced_.remove(id))
        return;
    emit closed(id);
}

} // namespace nerio
