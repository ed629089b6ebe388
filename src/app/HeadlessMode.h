#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nerio {

// Whether there is a display to put the tray icon on, and which Qt platforms to try. Decided
// before Qt starts, since Qt aborts when it cannot open any platform it was given.
class HeadlessMode {
public:
    using Lookup = std::function<std::optional<std::string>(const char* name)>;

    // The process environment as a Lookup.
    static Lookup processEnvironment();

    // True when neither an X11 nor a Wayland display is named and no Qt platform was chosen;
    // empty values count as unset.
    static bool required(const Lookup& environment);

    // The platforms to try, ';'-separated: those chosen with QT_QPA_PLATFORM, then the ones Qt
    // itself would pick, in its order, ending in "offscreen" so that a display that cannot be
    // opened leaves the launcher headless instead of aborting.
    static std::string platforms(const Lookup& environment);

    // The entries of a ';'-separated platform list, and the name of one ("wayland" of
    // "wayland:option").
    static std::vector<std::string> entries(const std::string& platforms);
    static std::string platformName(const std::string& entry);

    // argv with "-platform <platforms>" after the program name (unchanged for no platforms):
    // an argument rather than a variable, so the server's environment stays the launcher's own.
    // The result points into `platforms`, which must outlive it.
    static std::vector<char*> withPlatforms(int argc, char** argv, std::string& platforms);
};

} // namespace nerio
