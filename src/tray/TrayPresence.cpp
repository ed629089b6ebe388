#include "TrayPresence.h"

#include "Bundle.h"
#include "MenuBarIcon.h"
#include "ServerSupervisor.h"
#include "StatusNotifierItem.h"
#include "TrayMenu.h"
#include "XEmbedTray.h"

#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace nerio {

TrayPresence::TrayPresence(ServerSupervisor& server, TrayMenu& tray, QDBusConnection bus,
                           bool hostAtStartup, QObject* parent)
    : QObject(parent)
    , server_(server)
    , tray_(tray)
    , bus_(bus)
    , xembedUsable_(!hostAtStartup)
    , item_(
          new StatusNotifierItem(QStringLiteral("com.nerio.admin.launcher"), *tray.menu(), this)) {
    const QString themePath = iconThemePath(Bundle::current().root);
    item_->setIconThemePath(themePath);
    if (!themePath.isEmpty() && !QIcon::themeSearchPaths().contains(themePath))
        QIcon::setThemeSearchPaths(QIcon::themeSearchPaths() << themePath);

    // Queued, like the menu, so that the icon shows the values about to be assigned.
    connect(&server_, &ServerSupervisor::willChange, this, &TrayPresence::updateIcon,
            Qt::QueuedConnection);
    connect(item_, &StatusNotifierItem::hostedChanged, this, &TrayPresence::updateVisibility);
    connect(item_, &StatusNotifierItem::activated, this, [this](QPoint position) {
        QMenu* menu = tray_.menu();
        if (!menu->isVisible())
            menu->popup(position);
    });
    updateIcon();
}

TrayPresence::~TrayPresence() = default;

QString TrayPresence::iconThemePath(const std::filesystem::path& bundleRoot) {
    const auto icons = bundleRoot / "Contents" / "Resources" / "icons";
    std::error_code error;
    if (!std::filesystem::is_directory(icons / "hicolor", error))
        return {};
    return QString::fromStdString(icons.string());
}

void TrayPresence::show() {
    item_->publish(bus_);
    updateVisibility();
}

bool TrayPresence::hostAvailable() const {
    return StatusNotifierItem::watcherRegistered(bus_) || XEmbedTray::present() ||
           QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayPresence::updateIcon() {
    const QString name = MenuBarIcon::themeName(server_.state().kind());
    if (name == shownIcon_)
        return;
    shownIcon_ = name;
    // Hosts that cannot load the theme icon get pictures that read on any panel.
    const QString symbol = MenuBarIcon::symbolName(server_.state().kind());
    QList<QImage> pictures;
    for (const int size : {16, 22, 24, 32})
        pictures.append(MenuBarIcon::render(symbol, size, MenuBarIcon::Variant::outline));
    item_->setIcon(name, pictures);
}

void TrayPresence::updateVisibility() {
    QSystemTrayIcon* icon = tray_.trayIcon();
    if (!xembedUsable_ || item_->isHosted()) {
        icon->hide();
        return;
    }
    // An XEmbed tray cannot recolour: pick the drawing that suits its panel.
    const auto variant = MenuBarIcon::variantFor(XEmbedTray::foreground());
    if (variant != MenuBarIcon::variant()) {
        MenuBarIcon::setVariant(variant);
        icon->setIcon(MenuBarIcon::icon(server_.state().kind()));
    }
    icon->show();
}

} // namespace nerio
