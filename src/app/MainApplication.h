#pragma once

#include <QString>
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

    // Why open() found nothing to start, in words for the user: which application is missing,
    // and where it was looked for.
    static QString notFound(const QUrl& bundle);
};

} // namespace nerio
