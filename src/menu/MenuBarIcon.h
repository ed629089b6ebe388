#pragma once

#include "SupervisorState.h"

#include <QIcon>
#include <QString>

namespace nerio {

// The tray icon: one symbol per state case. `starting` and `restarting` share theirs; the
// message of `failed` and `external` and whether the server answers play no part.
class MenuBarIcon {
public:
    static QString symbolName(SupervisorState::Case state);

    // The symbol drawn from the launcher's own resources; a null icon for an unknown name.
    static QIcon symbol(const QString& name);
    static QIcon icon(SupervisorState::Case state) { return symbol(symbolName(state)); }
};

} // namespace nerio
