#pragma once

#include <QUrl>

namespace nerio {

// The desktop application the launcher belongs to.
class MainApplication {
public:
    MainApplication() = delete;

    // Starts the executable its Info.plist names, with no arguments, detached in a session of
    // its own so that it outlives the launcher. False when the bundle names no executable or
    // the start failed; what the application then does is not watched.
    static bool open(const QUrl& bundle);
};

} // namespace nerio
