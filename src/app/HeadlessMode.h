#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nerio {

// Whether there is a display to put the tray icon on. Decided before Qt starts, since Qt
// would otherwise abort when it finds no display.
class HeadlessMode {
public:
    using Lookup = std::function<std::optional<std::string>(const char* name)>;

    // True when neither an X11 nor a Wayland display is named and no Qt platform was chosen;
    // empty values count as unset.
    static bool required(const Lookup& environment);

    // Reads the process environment; when headless, says so once on standard error. The caller
    // then starts Qt on its offscreen platform.
    static bool enterIfNeeded();

    // The command line with Qt's offscreen platform chosen: an argument rather than a variable,
    // so that the server's environment stays the launcher's own.
    static std::vector<char*> offscreenArguments(int argc, char** argv);
};

} // namespace nerio
