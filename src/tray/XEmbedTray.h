#pragma once

#include <QColor>
#include <optional>

namespace nerio {

// The X11 system tray (the XEmbed protocol) of the display the launcher runs on.
class XEmbedTray {
public:
    XEmbedTray() = delete;

    // A tray owns the _NET_SYSTEM_TRAY_S<screen> selection. False off X11.
    static bool present();

    // The colour the tray draws its text in, from its _NET_SYSTEM_TRAY_COLORS; none when there
    // is no tray or it does not say.
    static std::optional<QColor> foreground();
};

} // namespace nerio
