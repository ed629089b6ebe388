/*
 * Keeps a local copy of a D-Bus menu and updates it from signals and replies, as a caching client
 * does. Construction and each LayoutUpdated signal ask for the layout, whose reply sets the order
 * of the root's direct children and drops items no longer among them. Items new to the copy lead
 * to a second call for their properties, and property signals patch known items in between.
 * pending_ counts the calls still without a reply, so the copy may be incomplete while it is above
 * zero.
 */
#include "CachingMenuClient.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <utility>

namespace nerio::test {
namespace {

constexpr const char* menuInterface = "com.canonical.dbusmenu";

QString text(const QVariant& value) {
    // Key chords become readable text: the keys of a chord are joined by plus signs and the chords
    // by commas, so Control and S give Control+S.
    if (value.metaType() == QMetaType::fromType<QList<QStringList>>()) {
        QStringList chords;
        for (const QStringList& keys : value.value<QList<QStringList>>())
            chords << keys.join(u'+');
        return chords.join(u',');
    }
    // The type name comes first so that values that print alike still differ: a boolean gives
    // bool:true, a string QString:true.
    return QString::fromLatin1(value.metaType().name()) + u':' + value.toString();
}

} // namespace

// Qt D-Bus leaves structured values inside variants as undecoded arguments, which do not print
// usefully. Lists of string lists (aas) are decoded here; another structure is replaced by its
// signature in angle brackets, such as <ai>.
QVariantMap plain(const QVariantMap& properties) {
    QVariantMap result;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        QVariant value = it.value();
        if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
            const auto argument = value.value<QDBusArgument>();
            if (argument.currentSignature() == u"aas")
                value = QVariant::fromValue(qdbus_cast<QList<QStringList>>(argument));
            else
                value = QStringLiteral("<%1>").arg(argument.currentSignature());
        }
        result.insert(it.key(), value);
    }
    return result;
}

std::vector<std::string> describe(const QList<MenuItemProperties>& entries) {
    std::vector<std::string> lines;
    for (const MenuItemProperties& entry : entries) {
        QString line = QString::number(entry.id) + u':';
        // The map iterates in key order, so the line does not depend on the order in which
        // properties were sent. Item 3 with a label and a flag gives 3: enabled=bool:false
        // label=QString:Quit.
        for (auto it = entry.properties.cbegin(); it != entry.properties.cend(); ++it)
            line += u' ' + it.key() + u'=' + text(it.value());
        lines.push_back(line.toStdString());
    }
    return lines;
}

CachingMenuClient::CachingMenuClient(QDBusConnection bus, QString service, QString path)
    : bus_(std::move(bus))
    , service_(std::move(service))
    , path_(std::move(path)) {
    registerTrayBusTypes();
    // The signals are connected before the first layout request, so a change made after the menu
    // answers it is not missed.
    bus_.connect(service_, path_, menuInterface, "LayoutUpdated", this,
                 SLOT(onLayoutUpdated(QDBusMessage)));
    bus_.connect(service_, path_, menuInterface, "ItemsPropertiesUpdated", this,
                 SLOT(onItemsPropertiesUpdated(QDBusMessage)));
    bus_.connect(service_, "/", barrierInterface, "Passed", this, SLOT(onBarrier(QDBusMessage)));
    requestLayout();
}

std::vector<std::string> CachingMenuClient::menu() const {
    QList<MenuItemProperties> entries;
    // Follows the layout's order. A child with no known properties shows as its id and a colon.
    for (const int id : children_)
        entries.append({id, items_.value(id)});
    return describe(entries);
}

void CachingMenuClient::onLayoutUpdated(const QDBusMessage&) {
    requestLayout();
}

void CachingMenuClient::onItemsPropertiesUpdated(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    if (arguments.size() != 2)
        return;
    for (const MenuItemProperties& update : qdbus_cast<MenuItemPropertiesList>(arguments[0])) {
        const auto item = items_.find(update.id);
        // An unknown id is not added here. When a layout brings it in, it counts as unseen and its
        // properties are asked for then.
        if (item == items_.end())
            continue;
        // Merges: properties the signal does not name keep their cached values.
        item->insert(plain(update.properties));
    }
    // Removals come after updates, so a name in both lists ends up removed.
    for (const MenuItemRemovedProperties& removal :
         qdbus_cast<MenuItemRemovedPropertiesList>(arguments[1])) {
        const auto item = items_.find(removal.id);
        if (item == items_.end())
            continue;
        for (const QString& name : removal.names)
            item->remove(name);
    }
}

void CachingMenuClient::onBarrier(const QDBusMessage& message) {
    // D-Bus keeps the messages of one sender in order, so once a number is stored here, the
    // signals sent before it have been handled. Calls they led to may still be pending.
    if (!message.arguments().isEmpty())
        barrier_ = message.arguments().constFirst().toUInt();
}

// One layout request at a time; a signal during one asks for another when it ends.
void CachingMenuClient::requestLayout() {
    if (layoutInFlight_) {
        // However many signals arrive during a call, they lead to one more request: three set the
        // same flag.
        layoutWanted_ = true;
        return;
    }
    layoutInFlight_ = true;
    layoutWanted_ = false;
    ++pending_;
    auto call = QDBusMessage::createMethodCall(service_, path_, menuInterface, "GetLayout");
    // Asks from the root (0) to any depth (-1), but for two properties only, so labels and the
    // like must come from GetGroupProperties or from signals.
    call.setArguments({0, -1, QStringList{"type", "children-display"}});
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &CachingMenuClient::layoutArrived);
}

void CachingMenuClient::layoutArrived(QDBusPendingCallWatcher* call) {
    call->deleteLater();
    --pending_;
    // Cleared whatever the reply is: otherwise requestLayout would keep waiting for a call that
    // has ended. An error reply leaves the cached menu as it was.
    layoutInFlight_ = false;
    const QDBusMessage reply = call->reply();
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 2) {
        const auto root = qdbus_cast<MenuLayout>(reply.arguments()[1]);
        QList<int> unseen;
        QHash<int, QVariantMap> kept;
        children_.clear();
        for (const MenuLayout& child : root.children) {
            children_.append(child.id);
            auto item = items_.constFind(child.id);
            QVariantMap properties = item == items_.cend() ? QVariantMap() : item.value();
            if (item == items_.cend())
                unseen.append(child.id);
            // The layout's values go over the cached ones, so a cached label survives a layout
            // that does not carry it.
            properties.insert(plain(child.properties));
            kept.insert(child.id, properties);
        }
        // Items missing from this layout are forgotten. If one returns later, it counts as unseen
        // and is asked for again.
        items_ = kept;
        // Set even if new items still lack properties; the call for those is counted in pending_.
        ready_ = true;
        if (!unseen.isEmpty()) {
            ++pending_;
            auto ask = QDBusMessage::createMethodCall(service_, path_, menuInterface,
                                                      "GetGroupProperties");
            // An empty list of names asks for all properties.
            ask.setArguments({QVariant::fromValue(unseen), QStringList()});
            auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(ask), this);
            connect(watcher, &QDBusPendingCallWatcher::finished, this,
                    &CachingMenuClient::propertiesArrived);
        }
    }
    // Comes last, so the request deferred during this call sees the cache already updated.
    if (layoutWanted_)
        requestLayout();
}

void CachingMenuClient::propertiesArrived(QDBusPendingCallWatcher* call) {
    call->deleteLater();
    --pending_;
    const QDBusMessage reply = call->reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return;
    for (const MenuItemProperties& found :
         qdbus_cast<MenuItemPropertiesList>(reply.arguments()[0])) {
        const auto item = items_.find(found.id);
        // A newer layout may have dropped the item while this call was under way; it must not come
        // back.
        if (item != items_.end())
            item->insert(plain(found.properties));
    }
}

} // namespace nerio::test
