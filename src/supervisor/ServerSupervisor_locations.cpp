/*
 * Derives the log folder and the server.pid path from the user's XDG state and data directories,
 * and adds the bundle's root and version.
 */
#include "Bundle.h"
#include "ServerSupervisor.h"
#include "XdgPaths.h"

namespace nerio {

ServerSupervisor::Locations ServerSupervisor::Locations::forCurrentUser() {
    const Bundle bundle = Bundle::current();
    return Locations{xdg::stateHome() / "Logs" / "NerioAdmin",
                     xdg::dataHome() / "nerio-admin-desktop" / "server.pid", bundle.root,
                     bundle.version()};
}

} // namespace nerio
