#include "TrayPresence.h"

#include "Bundle.h"
#include "MenuBarIcon.h"
#include "ServerSupervisor.h"
#include "StatusNotifierItem.h"
#include "TrayMenu.h"
#include "XEmbedIcon.h"
#include "XEmbedTray.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>

namespace nerio {
namespace {

// Hosts that give a point give the icon's corner or the click itself; farther from the
// pointer than a large icon is, the point is not at the icon.
constexpr int nearIcon = 64;

} // namespace

TrayPresence::TrayPresence(ServerSupervisor& server, TrayMenu& tray, QDBusConnection bus,
                           QObject* parent)
    : QObject(parent)
    , server_(server)
    , tray_(tray)
    , bus_(bus)
    , item_(new StatusNotifierItem(QStringLiteral("com.nerio.admin.launcher"), *tray.menu(), this))
    , xembedTray_(new XEmbedTray(this))
    , xembedIcon_(std::make_unique<XEmbedIcon>()) {
    const QString themePath = iconThemePath(Bundle::current().root);
    item_->setIconThemePath(themePath);
    if (!themePath.isEmpty() && !QIcon::themeSearchPaths().contains(themePath))
        QIcon::setThemeSearchPaths(QIcon::themeSearchPaths() << themePath);

    // Queued, like the menu, so that the icon shows the values about to be assigned.
    connect(&server_, &ServerSupervisor::willChange, this, &TrayPresence::updateIcon,
            Qt::QueuedConnection);
    connect(item_, &StatusNotifierItem::hostedChanged, this, &TrayPresence::updateVisibility);
    connect(item_, &StatusNotifierItem::activated, this, &TrayPresence::openMenu);
    connect(xembedTray_, &XEmbedTray::trayChanged, this, &TrayPresence::updateVisibility);
    connect(item_, &StatusNotifierItem::watcherChanged, this, &TrayPresence::hostsChanged);
    connect(item_, &StatusNotifierItem::hostedChanged, this, &TrayPresence::hostsChanged);
    connect(xembedTray_, &XEmbedTray::trayChanged, this, &TrayPresence::hostsChanged);
    connect(xembedTray_, &XEmbedTray::coloursChanged, this, &TrayPresence::showXEmbedIcon);
    connect(xembedIcon_.get(), &XEmbedIcon::clicked, this, &TrayPresence::openMenu);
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

QPoint TrayPresence::menuPosition(QPoint asked, QPoint cursor, const QList<QRect>& screens) {
    const bool onScreen = std::any_of(screens.begin(), screens.end(), [asked](const QRect& screen) {
        return screen.contains(asked);
    });
    return onScreen && (asked - cursor).manhattanLength() <= nearIcon ? asked : cursor;
}

void TrayPresence::show() {
    item_->publish(bus_);
    // Xfce keeps its panel's dark mode and the desktop's theme in xfconf.
    bus_.connect(QString(), QStringLiteral("/org/xfce/Xfconf"), QStringLiteral("org.xfce.Xfconf"),
                 QStringLiteral("PropertyChanged"), this,
                 SLOT(hostSettingChanged(QString, QString)));
    tray_.trayIcon()->hide();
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
    showXEmbedIcon();
}

void TrayPresence::updateVisibility() {
    if (item_->isHosted() || !XEmbedTray::present()) {
        xembedIcon_->destroy();
        return;
    }
    showXEmbedIcon();
    xembedIcon_->dock();
}

void TrayPresence::hostSettingChanged(const QString& channel, const QString& property) {
    const bool panelMode = channel == u"xfce4-panel" && property.endsWith(u"/dark-mode");
    const bool theme = channel == u"xsettings" &&
                       (property == u"/Net/ThemeName" || property == u"/Net/IconThemeName");
    // The panel's notification area runs in a process of its own and takes the new colours
    // after the panel: a reload before that would be drawn in the old ones.
    if (panelMode || theme)
        QTimer::singleShot(1000, item_, &StatusNotifierItem::reloadIcon);
}

void TrayPresence::showXEmbedIcon() {
    // An XEmbed tray cannot recolour: draw what suits its panel as it is now.
    MenuBarIcon::setVariant(MenuBarIcon::variantFor(XEmbedTray::foreground()));
    xembedIcon_->setIcon(MenuBarIcon::icon(server_.state().kind()));
}

void TrayPresence::openMenu(QPoint asked) {
    QMenu* menu = tray_.menu();
    if (menu->isVisible())
        return;
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.append(screen->geometry());
    menu->popup(menuPosition(asked, QCursor::pos(), screens));
}

} // namespace nerio
