/*
 * Checks the exported menu as programs on the bus meet it, with the exporter and its callers
 * sharing one thread, so waiting here means serving the event loop the exporter answers from. The
 * first test changes the menu, sends a numbered barrier signal to learn when the caching client
 * has caught up, and compares the client's copy with a full read. The second reads single
 * properties, where defaults and errors count as much as values.
 */
#include "CachingMenuClient.h"
#include "DBusMenuExporter.h"
#include "MenuContent.h"
#include "MenuView.h"
#include "PrivateBus.h"
#include "ServeUntil.h"

#include <QAction>
#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QMenu>
#include <gtest/gtest.h>

namespace nerio {
namespace {

using test::CachingMenuClient;

constexpr const char* menuInterface = "com.canonical.dbusmenu";

// Calls the menu over the bus and serves the loop until the answer is in.
QDBusMessage callMenu(QDBusConnection& bus, const QString& service, const QString& method,
                      const QVariantList& arguments) {
    // The call has to be asynchronous: the exporter lives in this thread, and a blocking wait
    // would keep it from answering.
    auto call = QDBusMessage::createMethodCall(service, DBusMenuExporter::objectPath, menuInterface,
                                               method);
    call.setArguments(arguments);
    QDBusPendingCallWatcher watcher(bus.asyncCall(call));
    test::serveUntil([&] { return watcher.isFinished(); });
    // If the wait ends without an answer, the caller gets an empty message, which is neither a
    // reply nor an error, so the type checks fail on it.
    return watcher.isFinished() ? watcher.reply() : QDBusMessage();
}

// What a host that reads everything afresh would show.
std::vector<std::string> freshLayout(QDBusConnection& bus, const QString& service) {
    // Parent 0 is the root, depth -1 asks for all levels, and the empty list of names asks for all
    // properties. The answer holds the revision and then the layout, hence index 1 below.
    const QDBusMessage reply = callMenu(bus, service, "GetLayout", {0, -1, QStringList()});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return {"no layout: " + reply.errorMessage().toStdString()};
    QList<MenuItemProperties> entries;
    for (const MenuLayout& child : qdbus_cast<MenuLayout>(reply.arguments()[1]).children)
        entries.append({child.id, test::plain(child.properties)});
    return test::describe(entries);
}

class DBusMenuBusTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.isUp()) << "dbus-daemon did not start";
        service = bus.connect("menu");
        ASSERT_TRUE(service.isConnected());
    }

    // Serves the loop until the client has handled every signal sent so far and its calls are
    // answered.
    void passBarrier(const CachingMenuClient& client) {
        // Order matters: the exporter's pending signals must leave before the barrier. Both go out
        // on the service connection, and the bus keeps one sender's messages in order, so a client
        // that has the barrier has had those signals too.
        QCoreApplication::sendPostedEvents(); // the exporter's announcement of this turn
        auto signal =
            QDBusMessage::createSignal("/", CachingMenuClient::barrierInterface, "Passed");
        // The count runs on through the whole test while each new client starts at 0, so a client
        // cannot match a number left from an earlier round.
        signal.setArguments({++barriers});
        ASSERT_TRUE(service.send(signal));
        // Asks for idle() as well, because handling a signal may have started a call whose answer
        // is still to come.
        ASSERT_TRUE(
            test::serveUntil([&] { return client.barrier() == barriers && client.idle(); }));
    }

    test::PrivateBus bus;
    QDBusConnection service{QString()};
    uint barriers = 0;
};

struct StateCase {
    const char* name;
    SupervisorState state;
    bool reachable;
};

const std::vector<StateCase> states = {
    {"stopped", SupervisorState::stopped(), false},
    {"starting", SupervisorState::starting(), false},
    {"running", SupervisorState::running(), true},
    {"restarting", SupervisorState::restarting(), false},
    {"failed", SupervisorState::failed("exited with code 1"), false},
    {"external", SupervisorState::external("Another server answers at http://localhost:5010"),
     true},
};

std::vector<MenuEntry> menuFor(const StateCase& state, bool startAtLogin) {
    return MenuContent::entries(
        {"2.0.1", state.state.kind(), state.state.label(), state.reachable, startAtLogin});
}

// A host that reads the menu once and then only follows the signals ends up showing what a
// fresh read shows, whatever state the menu moves from and to, and when the tick changes.
TEST_F(DBusMenuBusTest, ACachingHostFollowsEveryChange) {
    // Six states make 36 pairs, host1 to host36, including the six in which the state stays the
    // same.
    int round = 0;
    for (const StateCase& from : states) {
        for (const StateCase& to : states) {
            SCOPED_TRACE(testing::Message() << from.name << " -> " << to.name);
            QMenu menu;
            MenuView view(menu);
            view.show(menuFor(from, true));
            DBusMenuExporter exporter(menu);
            ASSERT_TRUE(exporter.publish(service));
            QCoreApplication::sendPostedEvents();

            auto clientBus = bus.connect(QStringLiteral("host%1").arg(++round));
            CachingMenuClient client(clientBus, service.baseService(), exporter.objectPath);
            passBarrier(client);
            ASSERT_EQ(client.menu(), freshLayout(clientBus, service.baseService()));

            view.show(menuFor(to, true));
            passBarrier(client);
            EXPECT_EQ(client.menu(), freshLayout(clientBus, service.baseService()));

            // The menu is ticked at this point, so false comes first: that way both rounds really
            // change the tick.
            for (const bool tick : {false, true}) {
                SCOPED_TRACE(tick ? "Start at Login ticked" : "Start at Login unticked");
                view.show(menuFor(to, tick));
                passBarrier(client);
                EXPECT_EQ(client.menu(), freshLayout(clientBus, service.baseService()));
            }
        }
    }
}

// A property read answers at once: the current value, the protocol's default for a property
// the item leaves out, and an error for an unknown item or property name.
TEST_F(DBusMenuBusTest, GetPropertyAnswersEveryCall) {
    QMenu menu;
    QAction* open = menu.addAction("Open Nerio Admin");
    QAction* browse = menu.addAction("Open in Browser");
    browse->setEnabled(false);
    DBusMenuExporter exporter(menu);
    ASSERT_TRUE(exporter.publish(service));
    const int openId = exporter.layout(0).children.at(0).id;
    const int browseId = exporter.layout(0).children.at(1).id;
    auto asker = bus.connect("asker");

    struct Read {
        int id;
        const char* name;
        QVariant value; // invalid: an error reply
    };
    // An enabled entry leaves "enabled" out of its layout but must still read as true, and
    // "toggle-state" reads as -1 because this entry is not checkable. Id 0 is the root itself.
    const std::vector<Read> reads = {
        {openId, "label", "Open Nerio Admin"}, {openId, "enabled", true},
        {browseId, "enabled", false},          {openId, "toggle-state", -1},
        {0, "children-display", "submenu"},    {9999, "label", {}},
        {openId, "no-such-property", {}},
    };
    for (const Read& read : reads) {
        SCOPED_TRACE(testing::Message() << read.id << " " << read.name);
        const QDBusMessage reply =
            callMenu(asker, service.baseService(), "GetProperty", {read.id, QString(read.name)});
        if (!read.value.isValid()) {
            EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
            EXPECT_EQ(reply.errorName(), "org.freedesktop.DBus.Error.InvalidArgs");
            continue;
        }
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        ASSERT_EQ(reply.arguments().size(), 1);
        EXPECT_EQ(reply.arguments()[0].value<QDBusVariant>().variant(), read.value);
    }

    open->setText("Open");
    // The new text must be in the very next answer. On an error reply value(0) yields an invalid
    // variant, so the comparison fails instead of reading past the end of the list.
    EXPECT_EQ(callMenu(asker, service.baseService(), "GetProperty", {openId, QString("label")})
                  .arguments()
                  .value(0)
                  .value<QDBusVariant>()
                  .variant(),
              "Open");
}

} // namespace
} // namespace nerio
