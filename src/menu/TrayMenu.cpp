#include "TrayMenu.h"

#include "MenuBarIcon.h"
#include "MenuContent.h"
#include "ServerSupervisor.h"
#include "StartAtLogin.h"

#include <QAction>
#include <QCursor>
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
    , tray_(std::make_unique<QSystemTrayIcon>()) {
    tray_->setContextMenu(menu_.get());

    // Queued, so the rebuild reads the values the supervisor is about to assign.
    connect(&server_, &ServerSupervisor::willChange, this, &TrayMenu::rebuild,
            Qt::QueuedConnection);
    connect(&startAtLogin_, &StartAtLogin::changed, this, &TrayMenu::rebuild, Qt::QueuedConnection);

    // Either button opens the menu; some trays only report the left one.
    connect(tray_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) &&
                    !menu_->isVisible())
                    menu_->popup(QCursor::pos());
            });

    rebuild();
}

TrayMenu::~TrayMenu() = default;

void TrayMenu::show() {
    tray_->show();
}

void TrayMenu::rebuild() {
    const SupervisorState& state = server_.state();
    tray_->setIcon(MenuBarIcon::icon(state.kind()));

    // A command may still be running from one of the old actions (stopping the server serves
    // the event loop while it waits), so they are deleted later rather than at once.
    for (QAction* old : menu_->actions()) {
        menu_->removeAction(old);
        old->deleteLater();
    }

    const auto entries = MenuContent::entries({server_.version(), state.kind(), state.label(),
                                               server_.reachable(), startAtLogin_.startAtLogin()});
    for (const MenuEntry& entry : entries) {
        if (entry.kind == MenuEntry::Kind::separator) {
            menu_->addSeparator();
            continue;
        }
        // Titles are shown as they are: an "&" is text, not a mnemonic.
        QAction* action =
            menu_->addAction(QString(entry.title).replace(u'&', QStringLiteral("&&")));
        action->setEnabled(entry.enabled);
        action->setShortcut(entry.shortcut);
        if (entry.kind == MenuEntry::Kind::checkItem) {
            action->setCheckable(true);
            action->setChecked(entry.checked);
        }
        const MenuCommand command = entry.command;
        connect(action, &QAction::triggered, this, [this, command] {
            switch (command) {
            case MenuCommand::none:
                break;
            case MenuCommand::openMainApp:
                if (actions_.openMainApp)
                    actions_.openMainApp(server_.mainAppURL());
                break;
            case MenuCommand::openInBrowser:
                if (actions_.openInBrowser)
                    actions_.openInBrowser(server_.serverURL());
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
        });
    }
}

} // namespace nerio
