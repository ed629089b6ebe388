#pragma once

#include "SupervisorState.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>
#include <optional>

namespace nerio {

// The tray icon: one symbol per state case. `starting` and `restarting` share theirs; the
// message of `failed` and `external` and whether the server answers play no part.
//
// Each symbol is one single-colour drawing, installed as a symbolic theme icon so that hosts
// can recolour it for their panel. Trays that cannot recolour get a picture drawn here in the
// variant that suits their panel.
class MenuBarIcon {
public:
    enum class Variant {
        outline, // light strokes with a dark rim: reads on any panel
        light,   // for dark panels
        dark,    // for light panels
    };

    static QString symbolName(SupervisorState::Case state);

    // "com.nerio.admin.launcher-<symbol>-symbolic", the symbol's dots written as dashes.
    static QString themeName(const QString& symbol);
    static QString themeName(SupervisorState::Case state) { return themeName(symbolName(state)); }

    // The variant for a panel that draws its text in `foreground`; outline when it is unknown.
    static Variant variantFor(std::optional<QColor> foreground);

    // The variant that symbol() and icon() draw, for the whole process.
    static void setVariant(Variant variant);
    static Variant variant();

    // The symbol drawn from the launcher's own resources at `size` pixels; a null image for an
    // unknown name.
    static QImage render(const QString& name, int size, Variant variant);

    // The symbol in the current variant at the usual tray sizes; a null icon for an unknown name.
    static QIcon symbol(const QString& name);
    static QIcon icon(SupervisorState::Case state) { return symbol(symbolName(state)); }
};

} // namespace nerio
