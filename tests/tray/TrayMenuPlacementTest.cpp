#include "PrivateBus.h"
#include "ServeUntil.h"
#include "StatusNotifierItem.h"
#include "TrayPresence.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace nerio {
namespace {

struct PlacementCase {
    const char* name;
    QPoint asked;
    QPoint cursor;
    QPoint expected;
};

// Two screens side by side; the pointer has just clicked an icon in a bottom panel.
TEST(TrayMenuPlacement, OpensAtTheIconWhateverPointTheHostGives) {
    const QList<QRect> screens = {QRect(0, 0, 1280, 800), QRect(1280, 0, 1920, 1080)};
    const std::vector<PlacementCase> cases = {
        {"the click itself", QPoint(1200, 790), QPoint(1200, 790), QPoint(1200, 790)},
        {"the icon's corner beside the click", QPoint(1190, 778), QPoint(1201, 789),
         QPoint(1190, 778)},
        {"on the second screen", QPoint(3000, 1070), QPoint(3004, 1075), QPoint(3000, 1070)},
        {"MATE's point at the left edge", QPoint(0, 25), QPoint(1200, 790), QPoint(1200, 790)},
        {"no point at all", QPoint(0, 0), QPoint(1200, 790), QPoint(1200, 790)},
        {"off every screen", QPoint(-5, 790), QPoint(3, 790), QPoint(3, 790)},
        {"on a screen, far from the icon", QPoint(600, 400), QPoint(1200, 790), QPoint(1200, 790)},
    };
    for (const PlacementCase& c : cases)
        EXPECT_EQ(TrayPresence::menuPosition(c.asked, c.cursor, screens), c.expected) << c.name;
}

// What a host reads and calls on the item, over a bus of its own.
class StatusNotifierItemBusTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.isUp()) << "dbus-daemon did not start";
        QDBusConnection itemSide = bus.connect("item");
        ASSERT_TRUE(item.publish(itemSide));
        service = itemSide.baseService();
        host = bus.connect("host");
    }

    QDBusMessage call(const QString& interface, const QString& method,
                      const QVariantList& arguments) {
        auto message = QDBusMessage::createMethodCall(
            service, QString::fromLatin1(StatusNotifierItem::objectPath), interface, method);
        message.setArguments(arguments);
        QDBusPendingCallWatcher watcher(host.asyncCall(message));
        test::serveUntil([&] { return watcher.isFinished(); });
        return watcher.isFinished() ? watcher.reply() : QDBusMessage();
    }

    test::PrivateBus bus;
    QMenu menu;
    StatusNotifierItem item{QStringLiteral("test-item"), menu};
    QString service;
    QDBusConnection host{QString()};
};

// Hosts that can draw the exported menu open it on a left click when the item says it is one.
TEST_F(StatusNotifierItemBusTest, SaysItIsAMenu) {
    const QDBusMessage reply = call("org.freedesktop.DBus.Properties", "Get",
                                    {"org.kde.StatusNotifierItem", "ItemIsMenu"});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(qvariant_cast<QDBusVariant>(reply.arguments().value(0)).variant(), QVariant(true));
}

// Either call of a host that leaves the menu to us hands on the point it gave.
TEST_F(StatusNotifierItemBusTest, ActivateAndContextMenuPassOnTheHostsPoint) {
    for (const char* method : {"Activate", "ContextMenu"}) {
        std::optional<QPoint> asked;
        const auto connection =
            QObject::connect(&item, &StatusNotifierItem::activated, [&](QPoint at) { asked = at; });
        const QDBusMessage reply = call("org.kde.StatusNotifierItem", method, {0, 25});
        QObject::disconnect(connection);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << method;
        EXPECT_EQ(asked, std::optional(QPoint(0, 25))) << method;
    }
}

// Plasma's tray activates an item on a left click and draws the exported menu, in the panel's
// style, only when that fails; every other host that activates the item gets our menu. A host
// is known by the program that calls: here dbus-send under the host's name.
TEST_F(StatusNotifierItemBusTest, PlasmaIsLeftToDrawTheMenuOnALeftClick) {
    const QString dbusSend = QStandardPaths::findExecutable(QStringLiteral("dbus-send"));
    ASSERT_FALSE(dbusSend.isEmpty()) << "dbus-send is not installed";
    const QTemporaryDir programs;
    struct CallerCase {
        const char* program;
        bool refused;
    };
    for (const CallerCase& caller :
         {CallerCase{"plasmashell", true}, CallerCase{"mate-panel", false}}) {
        const QString program = programs.filePath(QString::fromLatin1(caller.program));
        ASSERT_TRUE(QFile::copy(dbusSend, program));
        QFile(program).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        std::optional<QPoint> asked;
        const auto connection =
            QObject::connect(&item, &StatusNotifierItem::activated, [&](QPoint at) { asked = at; });
        QProcess send;
        send.start(program, {"--bus=" + bus.address(), "--print-reply", "--dest=" + service,
                             QString::fromLatin1(StatusNotifierItem::objectPath),
                             "org.kde.StatusNotifierItem.Activate", "int32:10", "int32:20"});
        test::serveUntil([&] { return send.state() == QProcess::NotRunning; });
        QObject::disconnect(connection);
        const QString errors = QString::fromUtf8(send.readAllStandardError());
        EXPECT_EQ(send.exitCode() != 0, caller.refused)
            << caller.program << ": " << errors.toStdString();
        EXPECT_EQ(errors.contains(u"org.freedesktop.DBus.Error.NotSupported"), caller.refused)
            << caller.program;
        EXPECT_EQ(asked, caller.refused ? std::nullopt : std::optional(QPoint(10, 20)))
            << caller.program;
    }
}

} // namespace
} // namespace nerio
