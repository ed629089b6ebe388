#pragma once

#include "MenuContent.h"
#include "OncePerTurn.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace nerio {

class MenuView;
class ServerSupervisor;
class StartAtLogin;

// The tray icon and its menu. It only observes the supervisor and calls its commands; what the
// application does to open itself, open a web address or quit is handed in.
class TrayMenu : public QObject {
    Q_OBJECT

public:
    struct Actions {
        std::function<void(const QUrl& mainApp)> openMainApp;
        std::function<void(const QString& serverURL)> openInBrowser;
        std::function<void()> quit;
    };

    // `server` and `startAtLogin` must outlive this object. The icon is not shown until show().
    TrayMenu(ServerSupervisor& server, StartAtLogin& startAtLogin, Actions actions,
             QObject* parent = nullptr);
    ~TrayMenu() override;

    void show();

    QMenu* menu() const { return menu_.get(); }
    QSystemTrayIcon* trayIcon() const { return tray_.get(); }

    // Makes the icon and the menu show the supervisor's current values, touching only what
    // differs from what they show now.
    void refresh();

protected:
    // An open popup menu takes the keys; the key equivalents it shows are run from here.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Every announcement of the supervisor or the switch lands here; those of one event-loop
    // turn end in a single refresh, after the values have been assigned.
    void showIcon(SupervisorState::Case state);
    void run(MenuCommand command);

    ServerSupervisor& server_;
    StartAtLogin& startAtLogin_;
    Actions actions_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<MenuView> view_;
    OncePerTurn refreshSoon_{this, [this] { refresh(); }};
    // The image last set, and on which icon object, so that a replaced tray icon gets it too.
    QString iconShown_;
    QPointer<QSystemTrayIcon> iconShownOn_;
};

} // namespace nerio
