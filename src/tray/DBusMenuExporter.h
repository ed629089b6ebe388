#pragma once

#include "TrayBusTypes.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QHash>
#include <QObject>
#include <QPointer>

class QAction;
class QMenu;

namespace nerio {

// A QMenu as the session bus sees it (com.canonical.dbusmenu), so that a tray host can draw
// the menu itself: on Wayland and in hosts that never ask the application to pop one up.
// It follows the menu's actions as they are added, changed and removed, and tells hosts what
// changed since the last announcement: new values of entries they know as changed properties,
// a changed set or order of entries as a new layout revision. Hosts that cache entries by id
// and fetch only new ones (GNOME Shell's AppIndicator extension) stay in step that way.
// The bus hands the calling message to the registered object, not to its adaptor; the adaptor
// answers errors through it.
class DBusMenuExporter : public QObject, protected QDBusContext {
    Q_OBJECT
    friend class DBusMenuAdaptor;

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
    // Entries came, went or moved; hosts ask for the layout again.
    void layoutUpdated(uint revision, int parent);
    // Entries that stayed gained, changed or lost properties.
    void itemsPropertiesUpdated(const nerio::MenuItemPropertiesList& updated,
                                const nerio::MenuItemRemovedPropertiesList& removed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int idOf(QAction* action) const;
    QAction* actionOf(int id) const;
    void scheduleUpdate();
    void announceChanges();
    // The root's entries in order, with their properties, as they are now.
    QList<MenuItemProperties> entries() const;

    QMenu& menu_;
    // What hosts were last told; changes are announced against it.
    QList<MenuItemProperties> announced_;
    mutable QHash<QAction*, int> ids_;
    mutable int nextId_ = 1;
    uint revision_ = 1;
    bool updatePending_ = false;
    bool published_ = false;
    QDBusConnection bus_;
};

} // namespace nerio
