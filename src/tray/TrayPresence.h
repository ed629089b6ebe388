#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <filesystem>
#include <memory>

namespace nerio {

class ServerSupervisor;
class StatusNotifierItem;
class TrayMenu;
class XEmbedIcon;
class XEmbedTray;

// Puts the tray icon wherever a host can show it: as a StatusNotifierItem while a
// StatusNotifierWatcher with a host runs (registered again whenever one appears), and docked
// in an XEmbed tray otherwise (again in every tray that appears), never both at once.
class TrayPresence : public QObject {
    Q_OBJECT

public:
    // Qt's own icon of `tray` stays hidden: it settles once per process between the bus and
    // XEmbed, and a tray that comes after a panel that went would never get it.
    TrayPresence(ServerSupervisor& server, TrayMenu& tray, QDBusConnection bus,
                 QObject* parent = nullptr);
    ~TrayPresence() override;

    // Publishes the item and shows whichever icon a host can draw.
    void show();

    // A StatusNotifierWatcher or an XEmbed tray is there to show the icon.
    bool hostAvailable() const;

    StatusNotifierItem& item() { return *item_; }

    // <bundle>/Contents/Resources/icons when it holds the hicolor theme, else empty.
    static QString iconThemePath(const std::filesystem::path& bundleRoot);

    // Where the launcher's own menu opens when a host asks for it at `asked`: there when it is
    // on a screen and near the pointer, which has just clicked the icon; else at the pointer.
    // Some hosts send a point beside the icon, or none at all (0, y).
    static QPoint menuPosition(QPoint asked, QPoint cursor, const QList<QRect>& screens);

signals:
    // A StatusNotifierWatcher or an XEmbed tray came or went: hostAvailable() may differ.
    void hostsChanged();

private slots:
    void hostSettingChanged(const QString& channel, const QString& property);

private:
    void updateIcon();
    void updateVisibility();
    void showXEmbedIcon();
    void openMenu(QPoint asked);

    ServerSupervisor& server_;
    TrayMenu& tray_;
    QDBusConnection bus_;
    StatusNotifierItem* item_;
    XEmbedTray* xembedTray_;
    // A window: no QObject parent can own it.
    std::unique_ptr<XEmbedIcon> xembedIcon_;
    QString shownIcon_;
};

} // namespace nerio
