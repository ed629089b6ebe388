/*
 * Ties the supervisor and the start-at-login switch to a tray icon and its menu. Their change
 * signals only schedule a refresh, which reads the current values anew and passes them to the icon
 * and the view. A chosen entry comes back from the view as a command, which run() hands to the
 * supervisor, the switch or a callback. No command updates the menu itself; that waits for the
 * next refresh.
 */
#include "TrayMenu.h"

#include "MenuBarIcon.h"
#include "MenuView.h"
#include "ServerSupervisor.h"
#include "StartAtLogin.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QSystemTrayIcon>

namespace nerio {

TrayMenu::TrayMenu(ServerSupervisor& server, StartAtLogin& startAtLogin, Actions actions,
                   QObject* parent)
    : QObject(parent)
    , server_(server)
    , startAtLogin_(startAtLogin)
    , actions_(std::move(actions))
    , menu_(std::make_unique<QMenu>())
    , tray_(std::make_unique<QSystemTrayIcon>())
    , view_(std::make_unique<MenuView>(*menu_)) {
    tray_->setContextMenu(menu_.get());
    menu_->installEventFilter(this);

    connect(&server_, &ServerSupervisor::willChange, this, [this] { refreshSoon_.schedule(); });
    connect(&startAtLogin_, &StartAtLogin::changed, this, [this] { refreshSoon_.schedule(); });
    connect(view_.get(), &MenuView::chosen, this, &TrayMenu::run);

    // Either button opens the menu; some trays only report the left one.
    connect(tray_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A tray may open the context menu itself and still report the click; the
                // visibility check keeps an open menu from being popped up a second time at the
                // cursor.
                if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) &&
                    !menu_->isVisible())
                    menu_->popup(QCursor::pos());
            });

    refresh();
}

// Defined here, where the types the unique_ptrs hold are complete. Members go in reverse order, so
// the view and the tray icon are gone before the menu they refer to.
TrayMenu::~TrayMenu() = default;

bool TrayMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched != menu_.get() || event->type() != QEvent::KeyPress)
        return false;
    const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
    for (QAction* action : menu_->actions()) {
        if (action->isEnabled() && !action->shortcut().isEmpty() && action->shortcut() == pressed) {
            // Hidden first, because a command may serve the event loop while it runs and the menu
            // would stay open meanwhile. Returning true then keeps QMenu from handling the same
            // key; unmatched keys, such as the arrows, still reach it.
            menu_->hide();
            action->trigger();
            return true;
        }
    }
    return false;
}

void TrayMenu::show() {
    tray_->show();
}

void TrayMenu::refresh() {
    const SupervisorState& state = server_.state();
    showIcon(state.kind());
    view_->show(MenuContent::entries({server_.version(), state.kind(), state.label(),
                                      server_.reachable(), startAtLogin_.startAtLogin()}));
}

void TrayMenu::showIcon(SupervisorState::Case state) {
    // Each new image is drawn again by the tray host and, on X11, by the X server.
    const QString name = MenuBarIcon::symbolName(state);
    // The QPointer turns null when its icon is destroyed, so a new icon at the same address is not
    // mistaken for the old one. It also starts null, so the first call sets an image.
    if (name == iconShown_ && iconShownOn_ == tray_.get())
        return;
    tray_->setIcon(MenuBarIcon::icon(state));
    iconShown_ = name;
    iconShownOn_ = tray_.get();
}

void TrayMenu::run(MenuCommand command) {
    switch (command) {
    case MenuCommand::none:
        break;
    case MenuCommand::openMainApp:
        if (actions_.openMainApp)
            actions_.openMainApp(server_.mainAppURL());
        break;
    case MenuCommand::openInBrowser:
        if (actions_.openInBrowser)
            actions_.openInBrowser(server_.serverURL().text);
        break;
    case MenuCommand::restartServer:
        server_.restart();
        break;
    case MenuCommand::stopServer:
        server_.stop();
        break;
    case MenuCommand::startServer:
        server_.start();
        break;
    case MenuCommand::showLogs:
        server_.showLogs();
        break;
    case MenuCommand::showConfigFolder:
        server_.showConfigFolder();
        break;
    case MenuCommand::toggleStartAtLogin:
        startAtLogin_.toggle();
        break;
    case MenuCommand::quit:
        if (actions_.quit)
            actions_.quit();
        break;
    }
}

} // namespace nerio
