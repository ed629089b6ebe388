/*
 * Tallies the action events delivered to one widget, so a test can tell entries updated in place
 * from a menu that was rebuilt.
 */
#pragma once

#include <QEvent>
#include <QObject>

// Counts what reaches a widget about its actions: added, removed and changed.
class ActionEvents : public QObject {
public:
    explicit ActionEvents(QObject& widget) { widget.installEventFilter(this); }

    int added = 0;
    int removed = 0;
    int changed = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::ActionAdded:
            ++added;
            break;
        case QEvent::ActionRemoved:
            ++removed;
            break;
        case QEvent::ActionChanged:
            ++changed;
            break;
        default:
            break;
        }
        // False passes the event on, so the watched widget behaves as it would uncounted.
        return false;
    }
};
