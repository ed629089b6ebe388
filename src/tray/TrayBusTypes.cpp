/*
 * Teaches Qt's D-Bus layer to write and read the tray's structures. Field order is the wire
 * format, so the two operators of a type must stream the same fields in the same order, and a
 * change to one needs the same change in the other. Nested values go through their own operators,
 * and a menu layout calls itself for its children. Registration has to run before such values are
 * sent or received.
 */
#include "TrayBusTypes.h"

#include <QDBusMetaType>

namespace nerio {

void registerTrayBusTypes() {
    // A local static is initialised once, even with several threads, so later calls skip the whole
    // block.
    static const bool registered = [] {
        qDBusRegisterMetaType<BusImage>();
        qDBusRegisterMetaType<BusImageList>();
        qDBusRegisterMetaType<BusToolTip>();
        qDBusRegisterMetaType<MenuItemProperties>();
        qDBusRegisterMetaType<MenuItemPropertiesList>();
        qDBusRegisterMetaType<MenuItemRemovedProperties>();
        qDBusRegisterMetaType<MenuItemRemovedPropertiesList>();
        qDBusRegisterMetaType<MenuLayout>();
        qDBusRegisterMetaType<MenuEvent>();
        qDBusRegisterMetaType<MenuEventList>();
        // Qt's D-Bus layer knows a plain string list by itself, but not a list of them.
        qDBusRegisterMetaType<QList<QStringList>>();
        // Slots and signals name the lists by their aliases; the bus finds types by that name.
        qRegisterMetaType<BusImageList>("nerio::BusImageList");
        qRegisterMetaType<MenuItemPropertiesList>("nerio::MenuItemPropertiesList");
        qRegisterMetaType<MenuItemRemovedPropertiesList>("nerio::MenuItemRemovedPropertiesList");
        qRegisterMetaType<MenuEventList>("nerio::MenuEventList");
        return true;
    }();
    (void)registered;
}

QDBusArgument& operator<<(QDBusArgument& argument, const BusImage& value) {
    argument.beginStructure();
    // A 16 by 16 picture goes out as 16, 16 and a byte array of 1024 bytes.
    argument << value.width << value.height << value.pixels;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, BusImage& value) {
    argument.beginStructure();
    argument >> value.width >> value.height >> value.pixels;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const BusToolTip& value) {
    argument.beginStructure();
    // The pictures form an array of BusImage structures. With none, an empty array is still
    // written, which keeps the signature complete.
    argument << value.iconName << value.images << value.title << value.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, BusToolTip& value) {
    argument.beginStructure();
    argument >> value.iconName >> value.images >> value.title >> value.text;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const MenuItemProperties& value) {
    argument.beginStructure();
    // The map goes out as a{sv}: each value travels in a variant with its own type, so items can
    // have different properties.
    argument << value.id << value.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, MenuItemProperties& value) {
    argument.beginStructure();
    argument >> value.id >> value.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const MenuItemRemovedProperties& value) {
    argument.beginStructure();
    // Names alone suffice, as a removed property has no value left to send.
    argument << value.id << value.names;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, MenuItemRemovedProperties& value) {
    argument.beginStructure();
    argument >> value.id >> value.names;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const MenuLayout& value) {
    argument.beginStructure();
    argument << value.id << value.properties;
    // The element type is given up front, so an item without children still writes an array of
    // variants and not one of unknown type.
    argument.beginArray(qMetaTypeId<QDBusVariant>());
    // A D-Bus signature cannot contain itself, so a child cannot be written as a bare structure.
    // The variant hides its type and lets menus nest; marshalling it calls this operator again for
    // the child's own children.
    for (const MenuLayout& child : value.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, MenuLayout& value) {
    argument.beginStructure();
    argument >> value.id >> value.properties;
    // The target may hold children from earlier use, and the loop below appends.
    value.children.clear();
    argument.beginArray();
    // The array's length is not known beforehand. A root with two leaf entries makes two passes
    // here, and the nested read of each leaf finds its array at the end at once.
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        // A structure inside a received variant is still an undecoded QDBusArgument. qdbus_cast
        // decodes it by calling this operator for the child, down to items without children.
        value.children.append(qdbus_cast<MenuLayout>(child.variant()));
    }
    // Closed in reverse order of opening, array before structure, so that reading goes on after
    // this item.
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const MenuEvent& value) {
    argument.beginStructure();
    // The data field is already a QDBusVariant and goes out as "v", so one signature fits events
    // with different payloads.
    argument << value.id << value.eventId << value.data << value.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, MenuEvent& value) {
    argument.beginStructure();
    // The payload stays wrapped in its variant; whoever handles the event has to unwrap it.
    argument >> value.id >> value.eventId >> value.data >> value.timestamp;
    argument.endStructure();
    return argument;
}

} // namespace nerio
