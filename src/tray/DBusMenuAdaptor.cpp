/*
 * Answers bus menu calls by asking the exporter for its current entries and trimming them to what
 * the caller requested; the adaptor keeps no menu data itself. Clicks go back to the exporter,
 * which queues them, and the exporter's change signals are passed on as bus signals. An id counts
 * as known when the exporter has properties for it, and each method reports unknown ids in its own
 * way or ignores them.
 */
#include "DBusMenuAdaptor.h"

#include "DBusMenuExporter.h"

#include <QDBusMessage>

namespace nerio {
namespace {

QVariantMap only(const QVariantMap& properties, const QStringList& names) {
    // An empty list of names asks for everything. A requested name the item lacks is left out
    // rather than filled with its default.
    if (names.isEmpty())
        return properties;
    QVariantMap chosen;
    for (const QString& name : names)
        if (properties.contains(name))
            chosen.insert(name, properties.value(name));
    return chosen;
}

// The values the protocol gives the properties an item leaves out.
QVariant defaultOf(const QString& name) {
    static const QVariantMap defaults = {
        {QStringLiteral("type"), QStringLiteral("standard")},
        {QStringLiteral("label"), QString()},
        {QStringLiteral("enabled"), true},
        {QStringLiteral("visible"), true},
        {QStringLiteral("icon-name"), QString()},
        {QStringLiteral("icon-data"), QByteArray()},
        {QStringLiteral("shortcut"), QVariant::fromValue(QList<QStringList>())},
        {QStringLiteral("toggle-type"), QString()},
        {QStringLiteral("toggle-state"), -1},
        {QStringLiteral("children-display"), QString()},
        {QStringLiteral("disposition"), QStringLiteral("normal")},
        {QStringLiteral("accessible-desc"), QString()},
    };
    // An unlisted name gives an invalid QVariant, whereas an empty QString in the table is still a
    // valid one. GetProperty() uses this to tell unknown names from empty defaults.
    return defaults.value(name);
}

} // namespace

DBusMenuAdaptor::DBusMenuAdaptor(DBusMenuExporter* exporter)
    : QDBusAbstractAdaptor(exporter)
    , exporter_(exporter) {
    // Qt D-Bus sends out an adaptor's signals for its parent object, so chaining signal to signal
    // is enough to reach the hosts.
    connect(exporter, &DBusMenuExporter::layoutUpdated, this, &DBusMenuAdaptor::LayoutUpdated);
    connect(exporter, &DBusMenuExporter::itemsPropertiesUpdated, this,
            &DBusMenuAdaptor::ItemsPropertiesUpdated);
}

uint DBusMenuAdaptor::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                MenuLayout& layout) {
    layout = exporter_->layout(parentId);
    layout.properties = only(layout.properties, propertyNames);
    // The menu has a single level below the root, so any depth other than 0 gives the same full
    // result.
    if (recursionDepth == 0)
        layout.children.clear();
    for (MenuLayout& child : layout.children)
        child.properties = only(child.properties, propertyNames);
    return exporter_->revision();
}

MenuItemPropertiesList DBusMenuAdaptor::GetGroupProperties(const QList<int>& ids,
                                                           const QStringList& propertyNames) {
    MenuItemPropertiesList found;
    for (const int id : ids)
        if (const auto properties = exporter_->properties(id))
            found.append({id, only(*properties, propertyNames)});
    return found;
}

QDBusVariant DBusMenuAdaptor::GetProperty(int id, const QString& name) {
    const auto properties = exporter_->properties(id);
    if (!properties) {
        exporter_->sendErrorReply(QDBusError::InvalidArgs,
                                  QStringLiteral("No menu item has id %1").arg(id));
        return {};
    }
    QVariant value = properties->value(name);
    // Items omit properties that hold their default: asking an enabled item for "enabled" finds
    // nothing here and gets true from the table.
    if (!value.isValid())
        value = defaultOf(name);
    if (!value.isValid()) {
        exporter_->sendErrorReply(QDBusError::InvalidArgs,
                                  QStringLiteral("Menu items have no property \"%1\"").arg(name));
        return {};
    }
    return QDBusVariant(value);
}

void DBusMenuAdaptor::Event(int id, const QString& eventId, const QDBusVariant&, uint) {
    if (eventId == QLatin1String("clicked"))
        exporter_->click(id);
}

QList<int> DBusMenuAdaptor::EventGroup(const MenuEventList& events) {
    QList<int> idErrors;
    for (const MenuEvent& event : events) {
        // Unknown ids are collected and the rest still handled. Clicks are only queued here, so no
        // action can change the menu during this loop.
        if (!exporter_->properties(event.id))
            idErrors.append(event.id);
        else if (event.eventId == QLatin1String("clicked"))
            exporter_->click(event.id);
    }
    return idErrors;
}

bool DBusMenuAdaptor::AboutToShow(int) {
    // The menu always shows the supervisor's current values; there is nothing to refresh.
    return false;
}

QList<int> DBusMenuAdaptor::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
    for (const int id : ids)
        if (!exporter_->properties(id))
            idErrors.append(id);
    // The returned list would name the items needing a refresh; none do, so only idErrors can
    // carry anything.
    return {};
}

} // namespace nerio
