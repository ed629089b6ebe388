/*
 * Checks how a changed notice reaches the notification server, by running DesktopNotifications
 * against a fake server on a private D-Bus. Each table row gives the fake another name, sends a
 * notice and then a changed one, and compares what the fake recorded and what the sender was told
 * with the row. Both sides talk through real D-Bus messages, so each answer has to be waited for
 * before the next step.
 */
#include "DesktopNotifications.h"

#include "FakeNotificationServer.h"
#include "PrivateBus.h"
#include "ServeUntil.h"

#include <QDBusPendingCall>
#include <gtest/gtest.h>
#include <vector>

namespace nerio {
namespace {

using test::Request;

// GNOME Shell drops the buttons of a notice replaced in place: there a changed notice is closed
// and sent anew, and that close is not told as the user's; elsewhere it is replaced in place.
TEST(DesktopNotifications, ReplacesInPlaceExceptOnGnomeShell) {
    struct Row {
        const char* server;
        std::vector<Request> sent;
        std::vector<uint> replacesIds;
        std::vector<uint> shownIds;
    };
    // With dunst the second notice carries id 1 and keeps it. With gnome-shell it goes out with a
    // replaces id of 0, so the fake counts on and gives it id 2.
    const std::vector<Row> table = {
        {"dunst", {{"Notify", 1}, {"Notify", 1}}, {0, 1}, {1, 1}},
        {"gnome-shell", {{"Notify", 1}, {"CloseNotification", 1}, {"Notify", 2}}, {0, 0}, {1, 2}},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.server);
        // Declared ahead of the bus and the connections, so it is destroyed after them.
        test::FakeNotificationServer fake;
        fake.name = QString::fromLatin1(row.server);
        test::PrivateBus bus;
        ASSERT_TRUE(bus.isUp()) << "dbus-daemon did not start";
        QDBusConnection server = bus.connect("notifier");
        ASSERT_TRUE(server.registerVirtualObject(test::notificationsPath, &fake));
        ASSERT_TRUE(server.registerService(test::notificationsService));
        QDBusConnection launcher = bus.connect("launcher");
        DesktopNotifications notifications(launcher);
        std::vector<uint> closed;
        QObject::connect(&notifications, &DesktopNotifications::closed,
                         [&](uint id) { closed.push_back(id); });

        std::vector<uint> shown;
        const auto notify = [&](const QString& body, uint replaces) {
            notifications.notify({.summary = "Nerio Admin server crashed",
                                  .body = body,
                                  .icon = {},
                                  .actions = {"show-logs", "Show Logs"},
                                  .urgency = DesktopNotifications::Urgency::critical},
                                 replaces, [&](uint id) { shown.push_back(id); });
            // The answer comes in while serveUntil runs, so a size taken after sending does not
            // count it yet. The wait also makes shown.back() valid for the next call.
            const std::size_t before = shown.size();
            ASSERT_TRUE(test::serveUntil([&] { return shown.size() > before; }));
        };
        notify("It has crashed 3 times in a row", 0);
        notify("It has crashed 4 times in a row", shown.back());
        // Whatever the server signalled has arrived once it answers a later call.
        QDBusPendingCall last = launcher.asyncCall(
            QDBusMessage::createMethodCall(test::notificationsService, test::notificationsPath,
                                           test::notificationsService, "GetServerInformation"));
        ASSERT_TRUE(test::serveUntil([&] { return last.isFinished(); }));

        EXPECT_EQ(fake.requests, row.sent);
        EXPECT_EQ(fake.replacesIds, row.replacesIds);
        EXPECT_EQ(shown, row.shownIds);
        EXPECT_TRUE(closed.empty()) << "a close to send anew is not the user's dismissal";
    }
}

} // namespace
} // namespace nerio
