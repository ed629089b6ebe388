/*
 * Serves a tray icon on D-Bus and tracks whether a host draws it. publish() exports the object and
 * its menu, then registers with the watcher; the answer to that leads to a query for a host, and
 * the answer to the query sets hosted_. A new watcher owner starts the chain again from
 * registration, while a lost one ends in "not hosted". The setters store a value before they emit,
 * because the adaptor reads it back from here.
 */
#include "StatusNotifierItem.h"

#include "DBusMenuExporter.h"
#include "SmallFile.h"
#include "StatusNotifierItemAdaptor.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QTimer>
#include <QtEndian>
#include <string>
#include <utility>

namespace nerio {
namespace {

const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString watcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");

QDBusMessage hostQuery() {
    auto query = QDBusMessage::createMethodCall(
        QString::fromLatin1(StatusNotifierItem::watcherService), watcherPath,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    query << watcherInterface << QStringLiteral("IsStatusNotifierHostRegistered");
    return query;
}

// The bus wants ARGB32 in network byte order.
BusImage busImage(const QImage& picture) {
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    BusImage image{argb.width(), argb.height(), {}};
    // Four bytes a pixel, so a 22 by 22 picture takes 1936. The loop below stores pixel 0xFF102030
    // as the bytes FF 10 20 30 whatever the machine's own byte order.
    image.pixels.resize(qsizetype(argb.width()) * argb.height() * 4);
    auto* out = reinterpret_cast<quint32*>(image.pixels.data());
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const quint32*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            *out++ = qToBigEndian(line[x]);
    }
    return image;
}

// Order counts as well as content. Width and height are compared too, since 16 by 64 and 32 by 32
// pictures both hold 4096 bytes.
bool sameImages(const BusImageList& a, const BusImageList& b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].width != b[i].width || a[i].height != b[i].height || a[i].pixels != b[i].pixels)
            return false;
    return true;
}

// The name of the program that runs `pid`, as the kernel keeps it; empty when it cannot be read.
std::string programName(uint pid) {
    // The kernel ends the name with a newline and cuts it to 15 characters; "plasmashell", with
    // 11, arrives whole.
    std::string name = readSmallFile("/proc/" + std::to_string(pid) + "/comm", 64).value_or("");
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

} // namespace

bool StatusNotifierItem::watcherRegistered(QDBusConnection bus) {
    return bus.isConnected() && bus.interface() &&
           bus.interface()->isServiceRegistered(QString::fromLatin1(watcherService)).value();
}

bool StatusNotifierItem::hostRegistered(QDBusConnection bus) {
    if (!watcherRegistered(bus))
        return false;
    // Blocks the calling thread for up to two seconds. A timeout or an error reply counts as no
    // host.
    const QDBusMessage reply = bus.call(hostQuery(), QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toBool();
}

StatusNotifierItem::StatusNotifierItem(QString id, QMenu& menu, QObject* parent)
    : QObject(parent)
    , id_(std::move(id))
    , menuExporter_(new DBusMenuExporter(menu, this))
    , bus_(QString()) {
    registerTrayBusTypes();
    // Becomes a child of this object, which is where registerObject() with ExportAdaptors finds
    // it, so it has to exist before publish().
    new StatusNotifierItemAdaptor(this);
}

StatusNotifierItem::~StatusNotifierItem() {
    // When the path was already taken, published_ is false and the other object's registration is
    // left alone.
    if (published_)
        bus_.unregisterObject(QString::fromLatin1(objectPath));
}

QString StatusNotifierItem::title() const {
    return QGuiApplication::applicationDisplayName();
}

bool StatusNotifierItem::publish(QDBusConnection bus) {
    bus_ = bus;
    if (!bus_.isConnected())
        return false;
    // Item and menu are exported before the watcher hears of them, as a host may read both as soon
    // as the item is registered.
    published_ =
        bus_.registerObject(QString::fromLatin1(objectPath), this, QDBusConnection::ExportAdaptors);
    if (!published_ || !menuExporter_->publish(bus_))
        return false;

    const QString service = QString::fromLatin1(watcherService);
    watcher_ =
        new QDBusServiceWatcher(service, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                watcherOwnerChanged(newOwner);
            });
    // A host that comes or goes behind a running watcher changes whether anyone draws us.
    for (const char* member : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        bus_.connect(service, watcherPath, watcherInterface, QString::fromLatin1(member), this,
                     SLOT(askForHost()));
    // The service watcher reports only changes of owner, so a watcher that already runs must be
    // handled here.
    if (watcherRegistered(bus_))
        registerWithWatcher();
    // Also true without a watcher: the subscription above registers the item when one appears.
    return true;
}

bool StatusNotifierItem::callerDrawsMenuOnRefusal(const QDBusMessage& call) const {
    if (!bus_.isConnected() || !bus_.interface())
        return false;
    // Goes from the caller's unique bus name to its process id, then to its program name. If
    // either lookup fails the answer is false, and the click is treated as a plain activation.
    const QDBusReply<uint> pid = bus_.interface()->servicePid(call.service());
    return pid.isValid() && programName(pid.value()) == "plasmashell";
}

void StatusNotifierItem::setIcon(const QString& themeName, const QList<QImage>& pictures) {
    BusImageList images;
    for (const QImage& picture : pictures)
        images.append(busImage(picture));
    // While reloadIcon() holds the name back, iconName_ is empty, so even the same themed icon
    // counts as new here and is announced at once.
    if (themeName == iconName_ && sameImages(images, iconPixmaps_))
        return;
    iconName_ = themeName;
    iconPixmaps_ = std::move(images);
    emit iconChanged();
}

void StatusNotifierItem::reloadIcon() {
    if (iconName_.isEmpty())
        return;
    // A second call during the 300 ms finds the name empty and returns early, so the name kept for
    // the timer is not overwritten.
    const QString name = std::exchange(iconName_, QString());
    emit iconChanged();
    QTimer::singleShot(300, this, [this, name] {
        // Unless a new icon came in the meantime.
        if (!iconName_.isEmpty())
            return;
        iconName_ = name;
        emit iconChanged();
    });
}

void StatusNotifierItem::setIconThemePath(const QString& path) {
    if (path == iconThemePath_)
        return;
    iconThemePath_ = path;
    emit iconThemePathChanged(path);
}

void StatusNotifierItem::watcherOwnerChanged(const QString& newOwner) {
    // A new owner knows nothing of our earlier registration. hosted_ keeps its value until that
    // owner answers, so a direct handover does not flicker.
    registered_ = false;
    if (newOwner.isEmpty())
        setHosted(false);
    else
        registerWithWatcher();
    emit watcherChanged();
}

void StatusNotifierItem::registerWithWatcher() {
    auto call = QDBusMessage::createMethodCall(QString::fromLatin1(watcherService), watcherPath,
                                               watcherInterface,
                                               QStringLiteral("RegisterStatusNotifierItem"));
    // Our unique name: the watcher then looks for the item at /StatusNotifierItem.
    call << bus_.baseService();
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        registered_ = !w->isError();
        if (registered_)
            askForHost();
        else
            setHosted(false);
    });
}

void StatusNotifierItem::askForHost() {
    // Host signals can arrive before registration succeeds; they can be dropped, because its
    // success asks anyway.
    if (!registered_)
        return;
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(hostQuery()), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        // registered_ is tested again because the watcher may have gone between the question and
        // this answer.
        setHosted(registered_ && !reply.isError() && reply.value().variant().toBool());
    });
}

void StatusNotifierItem::setHosted(bool hosted) {
    if (hosted == hosted_)
        return;
    hosted_ = hosted;
    emit hostedChanged(hosted);
}

} // namespace nerio
