#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusVariant>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// The values a tray item and its exported menu send over the session bus, with their D-Bus
// signatures.
namespace nerio {

// (iiay): a picture as width, height and ARGB32 pixels in network byte order.
struct BusImage {
    int width = 0;
    int height = 0;
    QByteArray pixels;
};
using BusImageList = QList<BusImage>;

// (sa(iiay)ss): icon name, pictures, title and text of a tooltip.
struct BusToolTip {
    QString iconName;
    BusImageList images;
    QString title;
    QString text;
};

// (ia{sv}): one menu item's properties.
struct MenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
using MenuItemPropertiesList = QList<MenuItemProperties>;

// (ias): the properties an item lost.
struct MenuItemRemovedProperties {
    int id = 0;
    QStringList names;
};
using MenuItemRemovedPropertiesList = QList<MenuItemRemovedProperties>;

// (ia{sv}av): an item with its children, each child again a layout inside a variant.
struct MenuLayout {
    int id = 0;
    QVariantMap properties;
    QList<MenuLayout> children;
};

// (isvu): an event a host reports on an item ("clicked", "opened", ...).
struct MenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using MenuEventList = QList<MenuEvent>;

// Makes the types known to Qt's D-Bus marshalling; safe to call more than once.
void registerTrayBusTypes();

QDBusArgument& operator<<(QDBusArgument& argument, const BusImage& value);
const QDBusArgument& operator>>(const QDBusArgument& argument, BusImage& value);
QDBusArgument& operator<<(QDBusArgument& argument, const BusToolTip& value);
const QDBusArgument& operator>>(const QDBusArgument& argument, BusToolTip& value);
QDBusArgument& operator<<(QDBusArgument& argument, const MenuItemProperties& value);
const QDBusArgument& operator>>(const QDBusArgument& argument, MenuItemProperties& value);
QDBusArgument& operator<<(QDBusArgument& argument, const MenuItemRemovedProperties& value);
const QDBusArgument& operator>>(const QDBusArgument& argument, MenuItemRemovedProperties& value);
QDBusArgument& operator<<(QDBusArgument& argument, const MenuLayout& value);
const QDBusArgument& operator>>(const QDBusArgument& argument, MenuLayout& value);
QDBusArgument& operator<<(QDBusArgument& argument, const MenuEvent& value);
const QDBusArgument& operator>>(const QDBusArgument& argument, MenuEvent& value);

} // namespace nerio

Q_DECLARE_METATYPE(nerio::BusImage)
Q_DECLARE_METATYPE(nerio::BusToolTip)
Q_DECLARE_METATYPE(nerio::MenuItemProperties)
Q_DECLARE_METATYPE(nerio::MenuItemRemovedProperties)
Q_DECLARE_METATYPE(nerio::MenuLayout)
Q_DECLARE_METATYPE(nerio::MenuEvent)
