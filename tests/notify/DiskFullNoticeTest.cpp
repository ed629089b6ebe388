#include "DiskFullNotice.h"

#include "PrivateBus.h"
#include "ServeUntil.h"
#include "TempHome.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVirtualObject>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <vector>

namespace nerio {
namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");

struct Request {
    QString member; // Notify or CloseNotification
    uint id = 0;    // the id the server gave, or the one asked to close
    friend bool operator==(const Request&, const Request&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Request& request) {
        return out << request.member.toStdString() << ' ' << request.id;
    }
};

// A notification server that numbers notices from 1 and, as real ones do, says a notice is
// closed when asked to close it.
class FakeNotificationServer : public QDBusVirtualObject {
public:
    std::vector<Request> requests;
    QStringList summaries;

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QVariantList arguments = message.arguments();
        if (message.member() == QLatin1String("Notify")) {
            requests.push_back({message.member(), ++lastId_});
            summaries.append(arguments.value(3).toString());
            connection.send(message.createReply(QVariant::fromValue(lastId_)));
        } else if (message.member() == QLatin1String("CloseNotification")) {
            const uint id = arguments.value(0).toUInt();
            requests.push_back({message.member(), id});
            connection.send(message.createReply());
            auto closed = QDBusMessage::createSignal(path, service, "NotificationClosed");
            closed << id << 3u;
            connection.send(closed);
        } else if (message.member() == QLatin1String("GetServerInformation")) {
            connection.send(message.createReply(QVariantList{"fake", "test", "1", "1.2"}));
        } else {
            return false;
        }
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

private:
    uint lastId_ = 0;
};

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
