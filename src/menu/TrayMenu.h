#pragma once

#include <QObject>
#include <QUrl>
#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace nerio {

class ServerSupervisor;
class StartAtLogin;

// The tray icon and its menu. It only observes the supervisor and calls its commands; what the
// application does to open itself, open a web address or quit is handed in.
class TrayMenu : public QObject {
    Q_OBJECT

public:
    struct Actions {
        std::function<void(const QUrl& mainApp)> openMainApp;
        std::function<void(const QUrl& serverURL)> openInBrowser;
        std::function<void()> quit;
    };

    // `server` and `startAtLogin` must outlive this object. The icon is not shown until show().
    TrayMenu(ServerSupervisor& server, StartAtLogin& startAtLogin, Actions actions,
             QObject* parent = nullptr);
    ~TrayMenu() override;

    void show();

    QMenu* menu() const { return menu_.get(); }
    QSystemTrayIcon* trayIcon() const { return tray_.get(); }

    // Makes the icon and the menu show the supervisor's current values.
    void rebuild();

private:
    ServerSupervisor& server_;
    StartAtLogin& startAtLogin_;
    Actions actions_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
};

} // namespace nerio
