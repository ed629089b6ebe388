#pragma once

#include "TrayBusTypes.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <string>
#include <vector>

class QDBusMessage;
class QDBusPendingCallWatcher;

namespace nerio::test {

// A bus menu client that reads the layout once and then lives on the signals, as GNOME Shell's
// AppIndicator extension does: property updates are applied to its copy, a new layout only adds,
// moves and drops entries, and properties are fetched only for ids it has not seen.
class CachingMenuClient : public QObject {
    Q_OBJECT

public:
    CachingMenuClient(QDBusConnection bus, QString service, QString path);

    // The root's entries as the client would draw them, one line each.
    std::vector<std::string> menu() const;
    // True once the first layout is in and no call is under way.
    bool idle() const { return ready_ && pending_ == 0; }
    // The last number the test's barrier signal carried: every signal sent before it has been
    // handled once this reaches it.
    uint barrier() const { return barrier_; }

    static constexpr const char* barrierInterface = "org.example.Barrier";

private slots:
    void onLayoutUpdated(const QDBusMessage& message);
    void onItemsPropertiesUpdated(const QDBusMessage& message);
    void onBarrier(const QDBusMessage& message);

private:
    void requestLayout();
    void layoutArrived(QDBusPendingCallWatcher* call);
    void propertiesArrived(QDBusPendingCallWatcher* call);

    QDBusConnection bus_;
    QString service_;
    QString path_;
    QHash<int, QVariantMap> items_;
    QList<int> children_;
    bool ready_ = false;
    bool layoutInFlight_ = false;
    bool layoutWanted_ = false;
    int pending_ = 0;
    uint barrier_ = 0;
};

// Property values as plain values: what the bus hands over as a QDBusArgument (a shortcut's
// lists of keys) is read out, so that values can be compared.
QVariantMap plain(const QVariantMap& properties);

// One line per entry: its id and its properties, sorted.
std::vector<std::string> describe(const QList<MenuItemProperties>& entries);

} // namespace nerio::test
