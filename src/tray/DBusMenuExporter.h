#pragma once

#include "TrayBusTypes.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QPointer>

class QAction;
class QMenu;

namespace nerio {

// A QMenu as the session bus sees it (com.canonical.dbusmenu), so that a tray host can draw
// the menu itself: on Wayland and in hosts that never ask the application to pop one up.
// It follows the menu's actions as they are added, changed and removed.
class DBusMenuExporter : public QObject {
    Q_OBJECT

public:
    static constexpr const char* objectPath = "/MenuBar";

    // `menu` must outlive this object.
    explicit DBusMenuExporter(QMenu& menu, QObject* parent = nullptr);
    ~DBusMenuExporter() override;

    // False when the path is taken on `bus`.
    bool publish(QDBusConnection bus);

    uint revision() const { return revision_; }
    MenuLayout layout(int parentId) const;
    std::optional<QVariantMap> properties(int id) const;
    // Runs the item's command from the event loop, so the bus call that asked is answered
    // first; false for an unknown id.
    bool click(int id);

signals:
    // The menu changed; hosts ask for the layout again.
    void layoutUpdated(uint revision, int parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int idOf(QAction* action) const;
    QAction* actionOf(int id) const;
    void scheduleUpdate();

    QMenu& menu_;
    mutable QHash<QAction*, int> ids_;
    mutable int nextId_ = 1;
    uint revision_ = 1;
    bool updatePending_ = false;
    bool published_ = false;
    QDBusConnection bus_;
};

} // namespace nerio
