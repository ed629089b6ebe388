#pragma once

#include "TrayBusTypes.h"

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusObjectPath>

namespace nerio {

class StatusNotifierItem;

// The bus face of StatusNotifierItem: interface org.kde.StatusNotifierItem. There is no
// tooltip, overlay or attention icon: the one icon shows the state.
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ iconThemePath)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(nerio::BusImageList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ none)
    Q_PROPERTY(nerio::BusImageList OverlayIconPixmap READ noImages)
    Q_PROPERTY(QString AttentionIconName READ none)
    Q_PROPERTY(nerio::BusImageList AttentionIconPixmap READ noImages)
    Q_PROPERTY(QString AttentionMovieName READ none)
    Q_PROPERTY(nerio::BusToolTip ToolTip READ toolTip)

public:
    // The item becomes the parent, which is how Qt finds the adaptor and what deletes it; create
    // it with new.
    explicit StatusNotifierItemAdaptor(StatusNotifierItem* item);

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const;
    QString title() const;
    // Fixed, so the item does not ask hosts to hide it.
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString iconThemePath() const;
    QDBusObjectPath menu() const;
    // Either click opens the menu.
    bool itemIsMenu() const { return true; }
    QString iconName() const;
    BusImageList iconPixmap() const;
    // Shared by the overlay icon, attention icon and attention movie names, so that hosts reading
    // them get a valid empty value instead of an error.
    QString none() const { return {}; }
    BusImageList noImages() const { return {}; }
    BusToolTip toolTip() const { return {}; }

public slots:
    void ContextMenu(int x, int y);
    // Opens our menu, or refuses a host that then draws the exported one in its own style.
    void Activate(int x, int y, const QDBusMessage& call);
    void SecondaryActivate(int x, int y);
    void Scroll(int delta, const QString& orientation);

signals:
    // Emitting one of these on the adaptor sends it on the bus. The constructor ties NewIcon and
    // NewIconThemePath to the item's own signals.
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);
    void NewIconThemePath(const QString& path);

private:
    // Also the parent, so it is not deleted here.
    StatusNotifierItem* item_;
};

} // namespace nerio
