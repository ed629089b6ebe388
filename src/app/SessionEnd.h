#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace nerio {

// The end of the desktop session under a launcher with a display: Qt ends the process itself
// once its display connection breaks (exit() on X11, _exit() on Wayland), so the event loop
// never runs the quit sequence. This stops the server on the way out with plain system calls,
// on whichever thread Qt says its last word, then exits with status 0. A launcher that crashes
// or is killed still leaves its server for the next one to adopt.
class SessionEnd {
public:
    SessionEnd() = delete;

    // From now on the loss of the display ends the server; its record is removed after it.
    static void arm(const std::filesystem::path& recordFile);
    // The server to stop, 0 for none; kept current from the main thread.
    static void setServer(pid_t pid);
    // The launcher leaves by its own quit sequence: exit() no longer means the session ended.
    static void leaving();

    // What Qt says just before it ends the process on a broken display connection.
    static bool isDisplayLoss(std::string_view message);

    // SIGTERM, up to `grace` for the process to end, then SIGKILL (to its whole process group
    // while it leads one), and a short wait for its end. Returns at once for no process.
    static void stopProcess(pid_t pid, std::chrono::milliseconds grace);
};

} // namespace nerio
