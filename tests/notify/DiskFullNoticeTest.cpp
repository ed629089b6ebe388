#include "DiskFullNotice.h"

#include "FakeNotificationServer.h"
#include "PrivateBus.h"
#include "ServeUntil.h"
#include "TempHome.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace nerio {
namespace {

using test::FakeNotificationServer;
using test::Request;
const QString& service = test::notificationsService;
const QString& path = test::notificationsPath;

class DiskFullNoticeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus_.isUp()) << "dbus-daemon did not start";
        QDBusConnection server = bus_.connect("notifier");
        ASSERT_TRUE(server.registerVirtualObject(path, &fake_));
        ASSERT_TRUE(server.registerService(service));
        launcher_ = bus_.connect("launcher");
        notifications_ = std::make_unique<DesktopNotifications>(launcher_);
    }

    // The server has seen every request the launcher sent so far: a connection's messages
    // arrive in order.
    void drain() {
        QDBusPendingCall pending = launcher_.asyncCall(
            QDBusMessage::createMethodCall(service, path, service, "GetServerInformation"));
        ASSERT_TRUE(test::serveUntil([&] { return pending.isFinished(); }));
    }

    TempHome home_;
    FakeNotificationServer fake_; // outlives the connection it is served on
    test::PrivateBus bus_;
    QDBusConnection launcher_{QString()};
    std::unique_ptr<DesktopNotifications> notifications_;
};

// Each full episode is told in exactly one notification, however many checks see it, and that
// one is closed once there is room, also when the room comes back before the server answered.
TEST_F(DiskFullNoticeTest, OneNoticePerFullEpisodeWithdrawnWhenThereIsRoom) {
    bool full = false;
    DiskFullNotice notice([&full] { return full; }, *notifications_);

    struct Step {
        const char* what;
        std::vector<bool> checks; // what successive checks see, with no answer in between
        std::vector<Request> sent;
    };
    const Request notify1{"Notify", 1}, notify2{"Notify", 2}, notify3{"Notify", 3},
        notify4{"Notify", 4};
    const std::vector<Step> steps = {
        {"room from the start", {false, false}, {}},
        {"the disk fills", {true}, {notify1}},
        {"it stays full", {true, true}, {}},
        {"room again", {false}, {{"CloseNotification", 1}}},
        {"room stays", {false, false}, {}},
        {"full a second time", {true, true}, {notify2}},
        {"room a second time", {false, false}, {{"CloseNotification", 2}}},
        {"full, then room before the answer", {true, false}, {notify3, {"CloseNotification", 3}}},
        {"full, room and full before the answer", {true, false, true}, {notify4}},
        {"room after that", {false}, {{"CloseNotification", 4}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const std::size_t before = fake_.requests.size();
        for (const bool seen : step.checks) {
            full = seen;
            notice.refresh();
        }
        test::serveUntil([&] { return fake_.requests.size() >= before + step.sent.size(); });
        drain();
        const std::vector<Request> sent(fake_.requests.begin() + std::ptrdiff_t(before),
                                        fake_.requests.end());
        EXPECT_EQ(sent, step.sent);
    }
    EXPECT_EQ(fake_.summaries, QStringList(4, DiskFullNotice::notice().summary));
}

} // namespace
} // namespace nerio
