/*
 * Mirrors a QMenu on the session of a given bus connection, giving each action a numeric id under
 * which hosts can read and click it. Reads go to the live menu, so no cached copy can go stale;
 * announced_ holds only what hosts were last told. An event filter on the menu notices added,
 * removed and changed actions and queues one comparison of the live entries with announced_, which
 * then emits property and layout signals. Id 0 stands for the menu itself.
 */
#include "DBusMenuExporter.h"

#include "DBusMenuAdaptor.h"

#include <QAction>
#include <QActionEvent>
#include <QKeySequence>
#include <QMenu>

namespace nerio {
namespace {

// Qt marks mnemonics with "&" ("&&" for the character), the bus menu with "_" ("__").
QString busLabel(const QString& text) {
    // "&Open_log" becomes "_Open__log" and "Save && Quit" becomes "Save & Quit". An "&" at the
    // very end has nothing to mark and stays as it is.
    QString label;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'_') {
            label += QStringLiteral("__");
        } else if (c == u'&' && i + 1 < text.size()) {
            ++i;
            label += text[i] == u'&' ? QStringLiteral("&") : QStringLiteral("_") + text[i];
        } else {
            label += c;
        }
    }
    return label;
}

// "Ctrl+O" becomes [["Control", "o"]], the form the bus menu uses for key equivalents.
QList<QStringList> busShortcut(const QKeySequence& sequence) {
    QList<QStringList> chords;
    for (int i = 0; i < sequence.count(); ++i) {
        QStringList keys;
        // Portable text keeps the key names untranslated, so the comparisons below work in every
        // locale.
        const QString text = QKeySequence(sequence[i]).toString(QKeySequence::PortableText);
        const QStringList parts = text.split(u'+');
        for (qsizetype p = 0; p < parts.size(); ++p) {
            const QString& part = parts[p];
            // Only the last part is the key itself, and only a single character is lowered:
            // "Ctrl+Shift+Q" gives "Control", "Shift", "q", while "F5" stays "F5".
            if (p + 1 == parts.size())
                keys << (part.size() == 1 ? part.toLower() : part);
            else if (part == u"Ctrl")
                keys << QStringLiteral("Control");
            else if (part == u"Meta")
                keys << QStringLiteral("Super");
            else
                keys << part;
        }
        chords.append(keys);
    }
    return chords;
}

QVariantMap propertiesOf(const QAction& action) {
    QVariantMap properties;
    if (action.isSeparator()) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
    } else {
        properties.insert(QStringLiteral("label"), busLabel(action.text()));
        if (action.isCheckable()) {
            properties.insert(QStringLiteral("toggle-type"), QStringLiteral("checkmark"));
            properties.insert(QStringLiteral("toggle-state"), action.isChecked() ? 1 : 0);
        }
        if (!action.shortcut().isEmpty())
            properties.insert(QStringLiteral("shortcut"),
                              QVariant::fromValue(busShortcut(action.shortcut())));
    }
    // Written only when it differs from the protocol's default of true, as with "visible" below.
    // Enabling an action therefore makes the property disappear, which announceChanges() reports
    // as a removal.
    if (!action.isEnabled())
        properties.insert(QStringLiteral("enabled"), false);
    if (!action.isVisible())
        properties.insert(QStringLiteral("visible"), false);
    return properties;
}

} // namespace

DBusMenuExporter::DBusMenuExporter(QMenu& menu, QObject* parent)
    : QObject(parent)
    , menu_(menu)
    , bus_(QString()) {
    registerTrayBusTypes();
    // Not leaked: the adaptor is a child of this object, and ExportAdaptors in publish() finds it
    // through that relation.
    new DBusMenuAdaptor(this);
    menu_.installEventFilter(this);
    // The starting point for the first comparison; building it also gives the existing actions
    // their ids.
    announced_ = entries();
}

DBusMenuExporter::~DBusMenuExporter() {
    menu_.removeEventFilter(this);
    // Keeps the bus from delivering calls to a destroyed object.
    if (published_)
        bus_.unregisterObject(QString::fromLatin1(objectPath));
}

bool DBusMenuExporter::publish(QDBusConnection bus) {
    bus_ = bus;
    published_ =
        bus_.registerObject(QString::fromLatin1(objectPath), this, QDBusConnection::ExportAdaptors);
    return published_;
}

MenuLayout DBusMenuExporter::layout(int parentId) const {
    MenuLayout layout{parentId, {}, {}};
    if (parentId != 0) {
        // An unknown id yields an entry with no properties rather than an error.
        layout.properties = properties(parentId).value_or(QVariantMap());
        return layout;
    }
    layout.properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    for (const MenuItemProperties& entry : entries())
        layout.children.append({entry.id, entry.properties, {}});
    return layout;
}

QList<MenuItemProperties> DBusMenuExporter::entries() const {
    QList<MenuItemProperties> entries;
    // Menu order is kept, since announceChanges() compares entries by position. Hidden actions are
    // included and marked as not visible.
    for (QAction* action : menu_.actions())
        entries.append({idOf(action), propertiesOf(*action)});
    return entries;
}

std::optional<QVariantMap> DBusMenuExporter::properties(int id) const {
    if (id == 0)
        return QVariantMap{{QStringLiteral("children-display"), QStringLiteral("submenu")}};
    if (QAction* action = actionOf(id))
        return propertiesOf(*action);
    // Distinct from an empty map: callers use this to test whether an id exists.
    return std::nullopt;
}

bool DBusMenuExporter::click(int id) {
    // The action may be deleted before the queued call runs; QPointer then turns null.
    QPointer<QAction> action = actionOf(id);
    if (!action)
        return false;
    // Queued so that the bus call is answered first, even if the action opens a dialog or rebuilds
    // the menu. Whether the action is enabled is checked when it runs, so true means only that the
    // id was known.
    QMetaObject::invokeMethod(
        this,
        [action] {
            if (action && action->isEnabled())
                action->trigger();
        },
        Qt::QueuedConnection);
    return true;
}

bool DBusMenuExporter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &menu_) {
        switch (event->type()) {
        case QEvent::ActionRemoved:
            // The address serves as the key, so a leftover entry could give a later action
            // allocated at the same place the old id.
            ids_.remove(static_cast<QActionEvent*>(event)->action());
            scheduleUpdate();
            break;
        case QEvent::ActionAdded:
        case QEvent::ActionChanged:
            scheduleUpdate();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

// An id is assigned the first time an action is seen and kept while it stays in the menu. The
// counter only goes up, so an action removed and added again gets a new id.
int DBusMenuExporter::idOf(QAction* action) const {
    auto found = ids_.find(action);
    if (found == ids_.end())
        found = ids_.insert(action, nextId_++);
    return found.value();
}

QAction* DBusMenuExporter::actionOf(int id) const {
    // The menu is checked as well, so that only a pointer to an action it still holds is handed
    // out for use.
    for (auto it = ids_.cbegin(); it != ids_.cend(); ++it)
        if (it.value() == id && menu_.actions().contains(it.key()))
            return it.key();
    return nullptr;
}

// A rebuild touches many actions at once; hosts hear of it once.
void DBusMenuExporter::scheduleUpdate() {
    if (updatePending_)
        return;
    updatePending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before announcing, so a change made by a slot during the signals queues
            // another round.
            updatePending_ = false;
            announceChanges();
        },
        Qt::QueuedConnection);
}

// Values of entries that stay go out as property updates: hosts that keep their entries by id
// do not read them again on a new layout. The layout follows, for entries that came or went.
void DBusMenuExporter::announceChanges() {
    const QList<MenuItemProperties> now = entries();
    QHash<int, QVariantMap> before;
    for (const MenuItemProperties& entry : std::as_const(announced_))
        before.insert(entry.id, entry.properties);

    bool layoutChanged = now.size() != announced_.size();
    MenuItemPropertiesList updated;
    MenuItemRemovedPropertiesList removed;
    for (qsizetype i = 0; i < now.size(); ++i) {
        const MenuItemProperties& entry = now[i];
        // The short circuit guards the index: announced_[i] is read only when both lists have the
        // same size. Going from ids 1, 2 to 2, 1 keeps the size but differs at index 0, so a
        // reorder counts as a layout change.
        layoutChanged = layoutChanged || entry.id != announced_[i].id;
        const auto old = before.constFind(entry.id);
        // A new entry has no earlier values to compare; hosts get its properties with the new
        // layout.
        if (old == before.cend())
            continue;
        QVariantMap changed;
        for (auto it = entry.properties.cbegin(); it != entry.properties.cend(); ++it) {
            const auto was = old->constFind(it.key());
            if (was == old->cend() || was.value() != it.value())
                changed.insert(it.key(), it.value());
        }
        // Properties that vanished have gone back to their defaults, such as "enabled" once an
        // action is enabled again.
        QStringList gone;
        for (auto it = old->cbegin(); it != old->cend(); ++it)
            if (!entry.properties.contains(it.key()))
                gone.append(it.key());
        if (!changed.isEmpty())
            updated.append({entry.id, changed});
        if (!gone.isEmpty())
            removed.append({entry.id, gone});
    }
    // Stored before the signals go out, so a slot that reacts to them finds the new baseline.
    announced_ = now;

    if (!updated.isEmpty() || !removed.isEmpty())
        emit itemsPropertiesUpdated(updated, removed);
    // The revision rises only for entries added, removed or reordered, not for changed values.
    // Parent 0 tells hosts to read the whole menu again.
    if (layoutChanged) {
        ++revision_;
        emit layoutUpdated(revision_, 0);
    }
}

} // namespace nerio
