/*
 * Builds the tray menu as a list of plain entries from one set of inputs and keeps nothing between
 * calls, so a change of state shows only in a newly built list. Small helpers fill in the fields
 * for each kind of entry, and the server's state chooses between the stop and start commands.
 */
#include "MenuContent.h"

namespace nerio {
namespace {

MenuEntry information(QString title) {
    return {MenuEntry::Kind::information, std::move(title), false, false, {}, MenuCommand::none};
}

// Relies on the defaults of MenuEntry, which describe a separator; changing them there changes
// this entry too.
MenuEntry separator() {
    return {};
}

MenuEntry command(QString title, MenuCommand which, bool enabled = true, QKeySequence keys = {}) {
    return {MenuEntry::Kind::command, std::move(title), enabled, false, std::move(keys), which};
}

// A server that is still starting or restarting can be stopped as well. The switch has no default,
// so a compiler can warn about a case that is not listed.
bool offersStop(SupervisorState::Case state) {
    using Case = SupervisorState::Case;
    switch (state) {
    case Case::starting:
    case Case::running:
    case Case::restarting:
        return true;
    case Case::stopped:
    case Case::failed:
    case Case::external:
        return false;
    }
    return false;
}

} // namespace

std::vector<MenuEntry> MenuContent::entries(const Input& input) {
    std::vector<MenuEntry> menu;
    // The longest menu has 14 entries, the one with both Restart and Stop, so the list does not
    // grow while it is filled.
    menu.reserve(16);
    menu.push_back(information(QStringLiteral("Nerio Admin ") + input.version));
    menu.push_back(information(input.stateLabel));
    menu.push_back(separator());
    menu.push_back(command(QStringLiteral("Open Nerio Admin"), MenuCommand::openMainApp, true,
                           QKeySequence(Qt::CTRL | Qt::Key_O)));
    // Disabled instead of left out when the server is not reachable, so the entries below keep
    // their places.
    menu.push_back(
        command(QStringLiteral("Open in Browser"), MenuCommand::openInBrowser, input.reachable));
    menu.push_back(separator());
    if (offersStop(input.state)) {
        menu.push_back(command(QStringLiteral("Restart Server"), MenuCommand::restartServer));
        menu.push_back(command(QStringLiteral("Stop Server"), MenuCommand::stopServer));
    } else {
        menu.push_back(command(QStringLiteral("Start Server"), MenuCommand::startServer));
    }
    menu.push_back(separator());
    menu.push_back(command(QStringLiteral("Show Logs"), MenuCommand::showLogs));
    menu.push_back(command(QStringLiteral("Open Config Folder"), MenuCommand::showConfigFolder));
    menu.push_back({MenuEntry::Kind::checkItem,
                    QStringLiteral("Start at Login"),
                    true,
                    input.startAtLogin,
                    {},
                    MenuCommand::toggleStartAtLogin});
    menu.push_back(separator());
    menu.push_back(command(QStringLiteral("Quit Nerio Admin"), MenuCommand::quit, true,
                           QKeySequence(Qt::CTRL | Qt::Key_Q)));
    return menu;
}

} // namespace nerio
