/*
 * Declares the methods, properties and signals that Qt D-Bus publishes for the menu. The names and
 * signatures are the wire protocol, so renaming a slot or changing a parameter type breaks the
 * hosts that call it.
 */
#pragma once

#include "TrayBusTypes.h"

#include <QDBusAbstractAdaptor>
#include <QDBusVariant>

namespace nerio {

class DBusMenuExporter;

// The bus face of DBusMenuExporter: interface com.canonical.dbusmenu, version 3.
class DBusMenuAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    // The exporter becomes the QObject parent and so owns this adaptor.
    explicit DBusMenuAdaptor(DBusMenuExporter* exporter);

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public slots:
    // Qt D-Bus sends the return value first and non-const reference parameters after it: the reply
    // is the revision, then the layout.
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   nerio::MenuLayout& layout);
    nerio::MenuItemPropertiesList GetGroupProperties(const QList<int>& ids,
                                                     const QStringList& propertyNames);
    // An unknown id or property name is an error reply: a caller never waits for nothing.
    QDBusVariant GetProperty(int id, const QString& name);
    void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
    QList<int> EventGroup(const nerio::MenuEventList& events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

signals:
    // The first list carries new values, the second only the names of properties an item no longer
    // has.
    void ItemsPropertiesUpdated(const nerio::MenuItemPropertiesList& updatedProps,
                                const nerio::MenuItemRemovedPropertiesList& removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    // Not owned; as the parent, it deletes this object.
    DBusMenuExporter* exporter_;
};

} // namespace nerio
