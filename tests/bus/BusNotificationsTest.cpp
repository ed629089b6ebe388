/*
 * Sends start and stop signals over a real bus and counts which callback runs. Each case starts
 * its own daemon and opens two connections to it, so a signal travels from the sender through the
 * daemon to the listener. The listener has to subscribe before anything is sent, since the bus
 * keeps no signals for later subscribers.
 */
#include "BusNotifications.h"

#include "PrivateBus.h"
#include "ServeUntil.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <gtest/gtest.h>

namespace nerio {
namespace {

using test::PrivateBus;

// One signal to send. The name becomes the suffix of the test's name, so it must be unique and
// hold only letters, digits or underscores.
struct Notification {
    const char* name;
    const char* path;
    const char* member;
    QVariantList arguments;
};

class BusNotificationsTest : public ::testing::TestWithParam<Notification> {};

TEST_P(BusNotificationsTest, ArrivesWhateverItsPathAndArguments) {
    PrivateBus bus;
    ASSERT_TRUE(bus.isUp()) << "dbus-daemon did not start";

    int starts = 0;
    int stops = 0;
    BusNotifications notifications([&] { ++starts; }, [&] { ++stops; });
    ASSERT_TRUE(notifications.listen(bus.connect("listener")));

    const auto& sent = GetParam();
    auto sender = bus.connect("sender");
    auto signal = QDBusMessage::createSignal(sent.path, "com.nerio.admin.launcher", sent.member);
    signal.setArguments(sent.arguments);
    ASSERT_TRUE(sender.send(signal));

    // Waiting on the sum lets the wrong callback end the wait too; the two checks below then tell
    // which one ran.
    ASSERT_TRUE(test::serveUntil([&] { return starts + stops > 0; }));
    const bool isStart = QString(sent.member) == "start";
    EXPECT_EQ(starts, isStart ? 1 : 0);
    EXPECT_EQ(stops, isStart ? 0 : 1);

    // Another interface with the same member is not ours.
    auto stranger = QDBusMessage::createSignal("/", "org.example.other", sent.member);
    sender.send(stranger);
    sender.send(signal);
    ASSERT_TRUE(test::serveUntil([&] { return starts + stops > 1; }));
    EXPECT_EQ(starts + stops, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Senders, BusNotificationsTest,
    ::testing::Values(
        Notification{"startAtRoot", "/", "start", {}}, Notification{"stopAtRoot", "/", "stop", {}},
        Notification{"stopWithArguments",
                     "/org/example/sender",
                     "stop",
                     {QString("reason"), 42, QVariant::fromValue(QStringList{"a", "b"})}},
        Notification{"startWithArguments", "/x", "start", {true, QString("from the main app")}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

} // namespace
} // namespace nerio
