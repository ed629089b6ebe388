#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <filesystem>

namespace nerio {

class ServerSupervisor;
class StatusNotifierItem;
class TrayMenu;

// Puts the tray icon wherever a host can show it: as a StatusNotifierItem while a
// StatusNotifierWatcher with a host runs (registered again whenever one appears), and as
// the XEmbed icon of `tray` otherwise, never both at once.
class TrayPresence : public QObject {
    Q_OBJECT

public:
    // Qt settles once, when `tray`'s icon is created, whether it speaks XEmbed or the bus
    // itself; `hostAtStartup` is what StatusNotifierItem::hostRegistered() said just before.
    // While Qt's own icon speaks the bus it stays hidden and only our item is shown.
    TrayPresence(ServerSupervisor& server, TrayMenu& tray, QDBusConnection bus, bool hostAtStartup,
                 QObject* parent = nullptr);
    ~TrayPresence() override;

    // Publishes the item and shows whichever icon a host can draw.
    void show();

    // A StatusNotifierWatcher or an XEmbed tray is there to show the icon.
    bool hostAvailable() const;

    StatusNotifierItem& item() { return *item_; }

    // <bundle>/Contents/Resources/icons when it holds the hicolor theme, else empty.
    static QString iconThemePath(const std::filesystem::path& bundleRoot);

private:
    void updateIcon();
    void updateVisibility();

    ServerSupervisor& server_;
    TrayMenu& tray_;
    QDBusConnection bus_;
    bool xembedUsable_;
    StatusNotifierItem* item_;
    QString shownIcon_;
};

} // namespace nerio
