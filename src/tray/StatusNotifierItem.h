#pragma once

#include "TrayBusTypes.h"

#include <QDBusConnection>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>

class QDBusMessage;
class QDBusServiceWatcher;
class QMenu;

namespace nerio {

class DBusMenuExporter;

// The tray icon as a StatusNotifierItem: an object on the session bus that a tray host
// (a panel's tray, a shell extension) draws, with its menu exported beside it. The item
// registers with org.kde.StatusNotifierWatcher whenever one appears, not only at start-up,
// so that a panel started later or restarted still shows it.
class StatusNotifierItem : public QObject {
    Q_OBJECT

public:
    static constexpr const char* watcherService = "org.kde.StatusNotifierWatcher";
    static constexpr const char* objectPath = "/StatusNotifierItem";

    // Whether a watcher runs on `bus` and reports a host that draws items; asks the watcher
    // and waits briefly for its answer.
    static bool hostRegistered(QDBusConnection bus);
    static bool watcherRegistered(QDBusConnection bus);

    // `menu` must outlive this object.
    StatusNotifierItem(QString id, QMenu& menu, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // Serves the item and its menu on `bus` and registers with the watcher, if there is one,
    // now and whenever one appears. False when the object paths are taken.
    bool publish(QDBusConnection bus);

    // The connection it is served on.
    QDBusConnection bus() const { return bus_; }

    // Registered with a watcher whose host draws items.
    bool isHosted() const { return hosted_; }

    QString id() const { return id_; }
    QString title() const;
    QString iconName() const { return iconName_; }
    const BusImageList& iconPixmaps() const { return iconPixmaps_; }
    QString iconThemePath() const { return iconThemePath_; }

    // Announces the new icon only when it differs from the one shown.
    void setIcon(const QString& themeName, const QList<QImage>& pictures);
    void setIconThemePath(const QString& path);

    // Whether the host that sent `call` draws the exported menu itself when told that the item
    // cannot be activated. Plasma's tray activates an item on a left click and draws the menu
    // only on the right, unless Activate fails, as it does for items that have none.
    bool callerDrawsMenuOnRefusal(const QDBusMessage& call) const;

    // Makes hosts load the icon again although it is the same: they recolour a symbolic icon as
    // they load it, and some (Xfce) not again when their own colours change, nor on a NewIcon
    // that names the icon they show. So the item shows its pictures alone for a moment.
    void reloadIcon();

signals:
    void hostedChanged(bool hosted);
    // A StatusNotifierWatcher came onto the bus, or left it.
    void watcherChanged();
    // A host asked for the menu or activated the item at a screen position.
    void activated(QPoint position);
    void iconChanged();
    void iconThemePathChanged(const QString& path);

private slots:
    void askForHost();

private:
    void watcherOwnerChanged(const QString& newOwner);
    void registerWithWatcher();
    void setHosted(bool hosted);

    QString id_;
    DBusMenuExporter* menuExporter_;
    QDBusConnection bus_;
    QDBusServiceWatcher* watcher_ = nullptr;
    bool published_ = false;
    bool registered_ = false;
    bool hosted_ = false;
    QString iconName_;
    BusImageList iconPixmaps_;
    QString iconThemePath_;
};

} // namespace nerio
