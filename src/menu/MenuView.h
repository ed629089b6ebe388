#pragma once

#include "MenuContent.h"

#include <QObject>
#include <vector>

class QAction;
class QMenu;

namespace nerio {

// Shows a list of menu entries in a QMenu and keeps it in step with later lists, touching only
// what differs: an equal list costs no widget work, a changed title, enabling or check mark is
// set on the action already shown, and actions are added or removed only where the set of
// entries itself changes. So an open menu stays open and the tray host is not redrawn for nothing.
class MenuView : public QObject {
    Q_OBJECT

public:
    // `menu` must outlive this object; the actions are its children.
    explicit MenuView(QMenu& menu, QObject* parent = nullptr);

    void show(const std::vector<MenuEntry>& entries);

signals:
    void chosen(MenuCommand command);

private:
    // What an action stands for; its title, enabling and check mark may change in place.
    struct Slot {
        MenuEntry::Kind kind;
        MenuCommand command;
        QAction* action;
    };

    QAction* create(const MenuEntry& entry);
    static void update(QAction& action, const MenuEntry& entry);

    QMenu& menu_;
    std::vector<Slot> shown_;
};

} // namespace nerio
