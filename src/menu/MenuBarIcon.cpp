#include "MenuBarIcon.h"

#include <QFile>

// Resources of a static library are only linked in when something names them.
static void initMenuIcons() {
    Q_INIT_RESOURCE(menu_icons);
}

namespace nerio {

QString MenuBarIcon::symbolName(SupervisorState::Case state) {
    using Case = SupervisorState::Case;
    switch (state) {
    case Case::running:
        return QStringLiteral("server.rack");
    case Case::starting:
    case Case::restarting:
        return QStringLiteral("arrow.triangle.2.circlepath");
    case Case::stopped:
        return QStringLiteral("stop.circle");
    case Case::failed:
        return QStringLiteral("exclamationmark.triangle");
    case Case::external:
        return QStringLiteral("link");
    }
    return QStringLiteral("stop.circle");
}

QIcon MenuBarIcon::symbol(const QString& name) {
    static const bool loaded = (initMenuIcons(), true);
    (void)loaded;
    const QString path = QStringLiteral(":/nerio/icons/") + name + QStringLiteral(".svg");
    if (!QFile::exists(path))
        return {};
    return QIcon(path);
}

} // namespace nerio
