#pragma once

#include "EventLoop.h"

#include <QString>
#include <optional>

namespace nerio {

// How the server last ended on its own: a crash or a clean exit, not a stop or restart the
// launcher asked for.
struct ServerExit {
    std::optional<int> code; // empty for an adopted server: only its parent learns its status
    WallClock::time_point at;

    // The signal that ended it, read from a code above 128 as a shell reads it; 0 when none.
    // A server that itself exits with such a code reads the same.
    int signal() const;
    // "SIGSEGV"; empty without a signal, or for one that has no name.
    QString signalName() const;
    // "segmentation fault"; empty without a signal.
    QString signalDescription() const;

    friend bool operator==(const ServerExit&, const ServerExit&) = default;
};

} // namespace nerio
