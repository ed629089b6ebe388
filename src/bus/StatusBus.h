#pragma once

#include <array>

// The launcher's status object on the session bus, as the launcher serves it and as
// nerio-admin-ctl and other programs read it.
namespace nerio::StatusBus {

inline constexpr char serviceName[] = "com.nerio.admin.launcher";
inline constexpr char objectPath[] = "/com/nerio/admin/launcher";
inline constexpr char interfaceName[] = "com.nerio.admin.launcher.Supervisor";

struct Property {
    const char* name;
    const char* signature; // D-Bus type
};

inline constexpr std::array properties{
    Property{"State", "s"},     Property{"Message", "s"},    Property{"Label", "s"},
    Property{"Reachable", "b"}, Property{"ServerURL", "s"},  Property{"Version", "s"},
    Property{"ServerPid", "i"}, Property{"CrashCount", "x"}, Property{"LogFile", "s"},
};

// Methods without arguments. Stop and Quit reply once the server is gone; after Quit's reply
// the launcher leaves the bus and exits.
inline constexpr char startMethod[] = "Start";
inline constexpr char stopMethod[] = "Stop";
inline constexpr char restartMethod[] = "Restart";
inline constexpr char quitMethod[] = "Quit";
// Sent by a second start of the launcher; the running one decides what to tell the user.
inline constexpr char activateMethod[] = "Activate";

// The state names, as State holds them.
inline constexpr std::array stateNames{"stopped",    "starting", "running",
                                       "restarting", "failed",   "external"};

} // namespace nerio::StatusBus
