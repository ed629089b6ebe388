#pragma once

#include <functional>
#include <optional>
#include <string>

namespace nerio {

// Whether there is a display to put the tray icon on. Decided before Qt starts, since Qt
// would otherwise abort when it finds no display.
class HeadlessMode {
public:
    using Lookup = std::function<std::optional<std::string>(const char* name)>;

    // True when neither an X11 nor a Wayland display is named and no Qt platform was chosen;
    // empty values count as unset.
    static bool required(const Lookup& environment);

    // Reads the process environment; when headless, selects Qt's offscreen platform and says
    // so once on standard error. Call before the QApplication is created.
    static bool enterIfNeeded();
};

} // namespace nerio
