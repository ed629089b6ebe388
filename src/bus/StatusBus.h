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
    Property{"State", "s"},        Property{"Message", "s"},       Property{"Label", "s"},
    Property{"Reachable", "b"},    Property{"ServerURL", "s"},     Property{"Version", "s"},
    Property{"ServerPid", "i"},    Property{"CrashCount", "x"},    Property{"LogFile", "s"},
    Property{"LastExit", "a{sv}"}, Property{"ServerStarted", "x"},
};

// ServerStarted: when the server's process started, in seconds since 1970-01-01 UTC; 0 while
// there is no server process.

// LastExit: how the server last ended on its own (a crash or a clean exit; not a stop or
// restart the launcher made), empty before that. "code" (i) is the exit status, or 128 + the
// signal's number, and is absent for an adopted server, whose status is not ours to read;
// "signal" (s) names the signal, e.g. "SIGSEGV", when the code is above 128; "time" (x) is
// when the launcher saw it end, in seconds since 1970-01-01 UTC.
inline constexpr char lastExitCode[] = "code";
inline constexpr char lastExitSignal[] = "signal";
inline constexpr char lastExitTime[] = "time";

// Methods without arguments (a call with some gets InvalidArgs and does nothing). Stop and Quit
// reply once the server is gone; after Quit's reply the launcher leaves the bus and exits.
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
