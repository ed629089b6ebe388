/*
 * Translates D-Bus property reads and method calls into calls on the item it is attached to. It
 * keeps no copy of the icon state, so each read gets the item's current value. The item's change
 * signals are passed on as bus signals.
 */
#include "StatusNotifierItemAdaptor.h"

#include "DBusMenuExporter.h"
#include "StatusNotifierItem.h"

namespace nerio {

StatusNotifierItemAdaptor::StatusNotifierItemAdaptor(StatusNotifierItem* item)
    : QDBusAbstractAdaptor(item)
    , item_(item) {
    connect(item, &StatusNotifierItem::iconChanged, this, &StatusNotifierItemAdaptor::NewIcon);
    connect(item, &StatusNotifierItem::iconThemePathChanged, this,
            &StatusNotifierItemAdaptor::NewIconThemePath);
}

QString StatusNotifierItemAdaptor::id() const {
    return item_->id();
}

QString StatusNotifierItemAdaptor::title() const {
    return item_->title();
}

QString StatusNotifierItemAdaptor::iconThemePath() const {
    return item_->iconThemePath();
}

QDBusObjectPath StatusNotifierItemAdaptor::menu() const {
    return QDBusObjectPath(QString::fromLatin1(DBusMenuExporter::objectPath));
}

QString StatusNotifierItemAdaptor::iconName() const {
    return item_->iconName();
}

BusImageList StatusNotifierItemAdaptor::iconPixmap() const {
    return item_->iconPixmaps();
}

void StatusNotifierItemAdaptor::ContextMenu(int x, int y) {
    emit item_->activated(QPoint(x, y));
}

void StatusNotifierItemAdaptor::Activate(int x, int y, const QDBusMessage& call) {
    if (item_->callerDrawsMenuOnRefusal(call)) {
        // Stops QtDBus from sending its automatic empty reply when this slot returns; the error
        // sent next is then the only answer.
        call.setDelayedReply(true);
        item_->bus().send(call.createErrorReply(
            QDBusError::NotSupported, QStringLiteral("The item is a menu: show its Menu")));
        // Without this return our own menu would open beside the one the host draws.
        return;
    }
    emit item_->activated(QPoint(x, y));
}

// Does nothing, but as a slot it gives the host a normal empty reply instead of an unknown-method
// error; Scroll does the same.
void StatusNotifierItemAdaptor::SecondaryActivate(int, int) {}

void StatusNotifierItemAdaptor::Scroll(int, const QString&) {}

} // namespace nerio
