/*
 * Turns a state into two texts: a label for people, which may include the state's message, and a
 * fixed word that ignores it.
 */
#include "SupervisorState.h"

namespace nerio {

QString SupervisorState::label() const {
    switch (kind_) {
    case Case::stopped:
        return QStringLiteral("Nerio Admin stopped");
    case Case::starting:
        return QStringLiteral("Nerio Admin starting...");
    case Case::running:
        return QStringLiteral("Nerio Admin running");
    case Case::restarting:
        return QStringLiteral("Nerio Admin restarting...");
    case Case::failed:
        // With the message "no disk" the label is "Nerio Admin stopped: no disk"; without one it
        // reads the same as a plain stop.
        if (message_.isEmpty())
            return QStringLiteral("Nerio Admin stopped");
        return QStringLiteral("Nerio Admin stopped: ") + message_;
    case Case::external:
        if (message_.isEmpty())
            return QStringLiteral("Another Nerio Admin is already running");
        // Unlike a failure's, this message replaces the whole label, so it has to be a complete
        // sentence by itself.
        return message_;
    }
    return {};
}

QString SupervisorState::name() const {
    switch (kind_) {
    case Case::stopped:
        return QStringLiteral("stopped");
    case Case::starting:
        return QStringLiteral("starting");
    case Case::running:
        return QStringLiteral("running");
    case Case::restarting:
        return QStringLiteral("restarting");
    case Case::failed:
        return QStringLiteral("failed");
    case Case::external:
        return QStringLiteral("external");
    }
    return {};
}

} // namespace nerio
