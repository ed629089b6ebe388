/*
 * Explains, clause by clause, why Qt platforms earlier in a list did not open. failures() cuts the
 * list at the platform that did open and asks failure() about each name before it. failure() goes
 * from the general cause to the specific one (no display named, plugin missing, plugin not
 * loadable, socket absent) and stops at the first that fits. Environment and plugins are reached
 * through function arguments, so the wording depends on the process only through what the caller
 * passes in; installedPlugins() and pluginFolders() supply the real plugin lookup.
 */
#include "DisplayReport.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <algorithm>
#include <filesystem>

namespace nerio {
namespace {

// A prefix test, so variants such as "wayland-egl" count as Wayland too.
bool isWayland(const std::string& platform) {
    return platform.rfind("wayland", 0) == 0;
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Where a display of this machine listens; empty when that cannot be told from its name.
std::string socketOf(const std::string& platform, const HeadlessMode::Lookup& environment) {
    if (isWayland(platform)) {
        // Only an unset variable takes the default; describe() uses the same one, so the message
        // and the socket path name the same display.
        const auto name = environment("WAYLAND_DISPLAY").value_or("wayland-0");
        // An absolute name is already the socket's path and needs no XDG_RUNTIME_DIR.
        if (!name.empty() && name.front() == '/')
            return name;
        const auto runtime = environment("XDG_RUNTIME_DIR").value_or("");
        return runtime.empty() ? std::string() : runtime + "/" + name;
    }
    if (platform == "xcb") {
        // ":N" or ":N.S"; a host name before the colon means a network display.
        const auto name = environment("DISPLAY").value_or("");
        // Rejects "" and ":" as well as "host:0", none of which leads to a local socket path.
        if (name.size() < 2 || name.front() != ':')
            return {};
        // For ":0.1" the dot is at 2, so one character, "0", is taken. Without a dot the count is
        // huge and substr() stops at the end of the name.
        const auto number = name.substr(1, name.find('.') - 1);
        if (number.empty() ||
            !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return {};
        return "/tmp/.X11-unix/X" + number;
    }
    return {};
}

// An empty result makes failure() leave out the package hint.
std::string packageOf(const std::string& platform) {
    if (isWayland(platform))
        return "qt6-wayland";
    if (platform == "xcb")
        return "libqt6gui6";
    return {};
}

std::string describe(const std::string& platform, const HeadlessMode::Lookup& environment) {
    if (isWayland(platform))
        return "the Wayland display " +
               quoted(environment("WAYLAND_DISPLAY").value_or("wayland-0"));
    if (platform == "xcb")
        return "the X display " + quoted(environment("DISPLAY").value_or(""));
    return "the Qt platform " + quoted(platform);
}

// The plugin is checked before the socket, because without a usable plugin the state of the
// display explains nothing.
std::string failure(const std::string& platform, const HeadlessMode::Lookup& environment,
                    const DisplayReport::PluginLookup& plugins) {
    // HeadlessMode::platforms() lists xcb after wayland even when only WAYLAND_DISPLAY is set, so
    // xcb can be tried with no DISPLAY at all.
    if (platform == "xcb" && environment("DISPLAY").value_or("").empty())
        return "no X display is named (DISPLAY is not set)";
    const auto what = describe(platform, environment) + " could not be opened";
    const auto plugin = plugins(platform);
    switch (plugin.state) {
    case DisplayReport::Plugin::missing: {
        const auto package = packageOf(platform);
        return what + ": the Qt platform plugin " + quoted(platform) + " is not installed" +
               (package.empty() ? "" : " (package " + package + ")");
    }
    case DisplayReport::Plugin::unloadable:
        return what + ": the Qt platform plugin " + quoted(platform) + " could not be loaded (" +
               plugin.error + ")";
    case DisplayReport::Plugin::loadable:
        break;
    }
    // A platform without a known socket, such as "vnc", gives an empty path here and ends with the
    // plain sentence below.
    const auto socket = socketOf(platform, environment);
    std::error_code error;
    // The error_code overload keeps a path that cannot be examined from throwing.
    if (!socket.empty() && !std::filesystem::exists(socket, error))
        return what + ": there is no " + socket;
    return what;
}

} // namespace

// The lookup holds its own copy of the folder list, so it may outlive the argument. Files are read
// directly from each folder, so the caller passes the "platforms" folders themselves, as
// pluginFolders() returns them.
DisplayReport::PluginLookup DisplayReport::installedPlugins(const QStringList& folders) {
    return [folders](const std::string& platform) {
        const QString wanted = QString::fromStdString(platform);
        // Starts as missing and stays so unless some file declares the platform.
        PluginCheck result;
        for (const auto& folder : folders) {
            const QDir dir(folder);
            for (const auto& file : dir.entryList(QDir::Files)) {
                QPluginLoader loader(dir.filePath(file));
                // The metadata is read from the file; nothing is loaded for it.
                const auto keys = loader.metaData()
                                      .value(QStringLiteral("MetaData"))
                                      .toObject()
                                      .value(QStringLiteral("Keys"));
                const auto names = keys.toArray();
                const bool declares =
                    std::any_of(names.begin(), names.end(), [&](const QJsonValue& name) {
                        return name.toString().compare(wanted, Qt::CaseInsensitive) == 0;
                    });
                // A file that is no Qt plugin has no metadata and therefore no keys, so it is
                // passed over here as well.
                if (!declares)
                    continue;
                // Loading is the real test, since it also resolves the libraries the plugin
                // depends on. The plugin stays in memory afterwards: destroying a QPluginLoader
                // does not unload it.
                if (loader.load())
                    return PluginCheck{Plugin::loadable, {}};
                // The search goes on, as a later file may still load. If none does, the error of
                // the last one tried is reported.
                result = {Plugin::unloadable, loader.errorString().toStdString()};
            }
        }
        return result;
    };
}

QStringList DisplayReport::pluginFolders() {
    QStringList folders;
    // This variable names the plugin folder itself, so nothing is appended to it, unlike the
    // library paths below.
    const auto extra = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!extra.isEmpty())
        folders.append(extra);
    for (const auto& path : QCoreApplication::libraryPaths())
        folders.append(path + QStringLiteral("/platforms"));
    return folders;
}

std::string DisplayReport::failures(const std::string& tried, const std::string& opened,
                                    const HeadlessMode::Lookup& environment,
                                    const PluginLookup& plugins) {
    std::vector<std::string> names;
    // Options are cut off, because `opened` is a bare platform name.
    for (const auto& entry : HeadlessMode::entries(tried))
        names.push_back(HeadlessMode::platformName(entry));
    const auto end = std::find(names.begin(), names.end(), opened);
    if (end == names.end())
        return {};
    std::string result;
    // With "wayland;xcb;offscreen" tried and "offscreen" opened, this gives a clause for wayland
    // and one for xcb; with "wayland" opened it gives none.
    for (auto it = names.begin(); it != end; ++it)
        result += (result.empty() ? "" : "; ") + failure(*it, environment, plugins);
    return result;
}

std::string DisplayReport::display(const std::string& platform,
                                   const HeadlessMode::Lookup& environment) {
    return describe(platform, environment);
}

std::string DisplayReport::noneNamed() {
    return "neither DISPLAY nor WAYLAND_DISPLAY is set";
}

} // namespace nerio
