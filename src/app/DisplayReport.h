#pragma once

#include "HeadlessMode.h"

#include <QStringList>
#include <functional>
#include <string>

namespace nerio {

// Why the displays tried before the one Qt opened could not be used, in words for the user.
class DisplayReport {
public:
    enum class Plugin { missing, unloadable, loadable };
    struct PluginCheck {
        Plugin state = Plugin::missing;
        std::string error; // for an unloadable plugin
    };
    using PluginLookup = std::function<PluginCheck(const std::string& platform)>;

    // Qt's platform plugins as installed in `folders` (each holding a "platforms" folder),
    // found by the platform names their metadata declares.
    static PluginLookup installedPlugins(const QStringList& folders);

    // The folders Qt searches for platform plugins in this process.
    static QStringList pluginFolders();

    // One clause for each platform of `tried` (a ';'-separated list) before `opened`, joined
    // by "; ". Empty when the first one opened, or when `opened` is not in the list.
    static std::string failures(const std::string& tried, const std::string& opened,
                                const HeadlessMode::Lookup& environment,
                                const PluginLookup& plugins);

    // The display a platform opens, as the user knows it: the X display ":0", the Wayland
    // display "wayland-1", or the Qt platform "vnc".
    static std::string display(const std::string& platform,
                               const HeadlessMode::Lookup& environment);

    // Why no display was opened when none was named at all.
    static std::string noneNamed();
};

} // namespace nerio
