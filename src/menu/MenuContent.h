#pragma once

#include "SupervisorState.h"

#include <QKeySequence>
#include <QString>
#include <vector>

namespace nerio {

// What choosing a menu entry does.
enum class MenuCommand {
    none,
    openMainApp,
    openInBrowser,
    restartServer,
    stopServer,
    startServer,
    showLogs,
    showConfigFolder,
    toggleStartAtLogin,
    quit,
};

struct MenuEntry {
    enum class Kind { information, separator, command, checkItem };

    Kind kind = Kind::separator;
    QString title;
    bool enabled = false; // whether the user can choose it
    bool checked = false;
    QKeySequence shortcut;
    MenuCommand command = MenuCommand::none;

    friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

// The tray menu as plain data, top to bottom, so that what it shows can be read without a
// display. The control block follows the state's case alone, "Open in Browser" follows
// `reachable` alone.
class MenuContent {
public:
    struct Input {
        QString version;
        SupervisorState::Case state = SupervisorState::Case::stopped;
        QString stateLabel; // shown as it is
        bool reachable = false;
        bool startAtLogin = false;
    };

    static std::vector<MenuEntry> entries(const Input& input);
};

} // namespace nerio
