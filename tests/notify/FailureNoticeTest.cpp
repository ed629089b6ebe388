#include "FailureNotice.h"

#include "FakeNotificationServer.h"
#include "PrivateBus.h"
#include "ServeUntil.h"
#include "SupervisorFixture.h"
#include "SupervisorState.h"

#include <QCoreApplication>
#include <QDBusPendingCall>
#include <gtest/gtest.h>
#include <vector>

namespace nerio {
namespace {

using Step = FailureNotice::Step;
using Urgency = DesktopNotifications::Urgency;

SupervisorState crashed(int code, int delay) {
    return SupervisorState::failed(
        QStringLiteral("exited with code %1, retrying in %2 s").arg(code).arg(delay));
}

ServerExit exitWith(int code) {
    return ServerExit{code, WallClock::time_point{}};
}

// When the user hears of a failure and in which words: a failed launch at once, with its
// reason; a crash series from its third crash on, with the last exit's code and signal and no
// countdown; running again or a stop takes the notification down; anything else leaves it.
TEST(FailureNotice, WantedFollowsTheStateAndTheCrashSeries) {
    struct Row {
        SupervisorState state;
        std::int64_t crashCount;
        std::optional<ServerExit> lastExit;
        Step step;
        const char* summary = "";
        const char* body = "";
    };
    const char* const notStarted = "Nerio Admin server could not start";
    const char* const crashedSummary = "Nerio Admin server crashed";
    const std::vector<Row> table = {
        {SupervisorState::failed("the server program wasn't found at /x"), 0, std::nullopt,
         Step::show, notStarted, "The server program wasn't found at /x"},
        // A launch that fails during a crash series is still a launch that failed.
        {SupervisorState::failed("Permission denied"), 2, exitWith(1), Step::show, notStarted,
         "Permission denied"},
        {crashed(1, 2), 1, exitWith(1), Step::keep},
        {crashed(1, 4), 2, exitWith(1), Step::keep},
        {crashed(1, 8), 3, exitWith(1), Step::show, crashedSummary,
         "It has crashed 3 times in a row, the last time with exit code 1. It will be restarted "
         "automatically."},
        {crashed(139, 60), 9, exitWith(139), Step::show, crashedSummary,
         "It has crashed 9 times in a row, the last time with exit code 139 (segmentation "
         "fault, signal 11). It will be restarted automatically."},
        {crashed(137, 16), 4, exitWith(137), Step::show, crashedSummary,
         "It has crashed 4 times in a row, the last time with exit code 137 (killed, signal 9). "
         "It will be restarted automatically."},
        {SupervisorState::restarting(), 3, exitWith(1), Step::keep},
        {SupervisorState::starting(), 0, std::nullopt, Step::keep},
        {SupervisorState::external("Another Nerio Admin already answers at x"), 0, std::nullopt,
         Step::keep},
        {SupervisorState::running(), 0, std::nullopt, Step::withdraw},
        {SupervisorState::stopped(), 4, exitWith(1), Step::withdraw},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.state.label().toStdString() + ", crashes " +
                     std::to_string(row.crashCount));
        const auto wanted = FailureNotice::wanted(row.state, {.inARow = row.crashCount,
                                                              .recent = 0,
                                                              .recentSpan = {},
                                                              .sinceLast = {},
                                                              .lastExit = row.lastExit});
        EXPECT_EQ(wanted.step, row.step);
        if (row.step != Step::show)
            continue;
        EXPECT_EQ(wanted.notice.summary, row.summary);
        EXPECT_EQ(wanted.notice.body, row.body);
        EXPECT_FALSE(wanted.notice.body.contains("retrying"));
        EXPECT_EQ(wanted.notice.urgency, Urgency::critical);
        EXPECT_EQ(wanted.notice.actions, QStringList({"show-logs", "Show Logs"}));
    }
}

// Without a tray, a first launch that failed is told in one notice that also says where the
// launcher is; the separate notice waits until the launch is decided.
TEST(FailureNotice, BackgroundNoteWaitsForTheFirstLaunch) {
    using Note = FailureNotice::BackgroundNote;
    struct Row {
        SupervisorState state;
        pid_t serverPid;
        Note note;
    };
    const std::vector<Row> table = {
        {SupervisorState::stopped(), 0, Note::separate},
        {SupervisorState::starting(), 0, Note::pending},
        {SupervisorState::restarting(), 0, Note::pending},
        {SupervisorState::starting(), 4242, Note::separate},
        {SupervisorState::running(), 4242, Note::separate},
        {SupervisorState::external("Another Nerio Admin already answers at x"), 0, Note::separate},
        {SupervisorState::failed("the server program wasn't found at /x"), 0,
         Note::inFailureNotice},
        {crashed(1, 2), 0, Note::separate},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.state.label().toStdString());
        EXPECT_EQ(FailureNotice::backgroundNote(row.state, row.serverPid), row.note);
    }

    const auto failure = SupervisorState::failed("the server program wasn't found at /x");
    const auto alone = FailureNotice::wanted(failure, {});
    const auto both = FailureNotice::wanted(failure, {}, true);
    EXPECT_EQ(both.notice.summary, alone.notice.summary);
    EXPECT_TRUE(both.notice.body.startsWith(alone.notice.body + "\n\n"));
    EXPECT_TRUE(both.notice.body.contains("in the background"));
    EXPECT_TRUE(both.notice.body.contains("nerio-admin-ctl"));
}

// A supervisor on virtual time whose notices go to a notification server on a private bus.
class FailureNoticeOnBus : public SupervisorFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus_.isUp()) << "dbus-daemon did not start";
        QDBusConnection server = bus_.connect("notifier");
        ASSERT_TRUE(server.registerVirtualObject(test::notificationsPath, &fake_));
        ASSERT_TRUE(server.registerService(test::notificationsService));
        launcher_ = bus_.connect("launcher");
        notifications_ = std::make_unique<DesktopNotifications>(launcher_);
        notice_ = std::make_unique<FailureNotice>(make(), *notifications_, loop, nullptr);
    }
    void TearDown() override {
        notice_.reset();
        supervisor.reset();
    }

    // Lets the notice see what changed, and the server every request it sent.
    void settle() {
        loop.runPending();
        QCoreApplication::processEvents();
        QDBusPendingCall pending = launcher_.asyncCall(
            QDBusMessage::createMethodCall(test::notificationsService, test::notificationsPath,
                                           test::notificationsService, "GetServerInformation"));
        ASSERT_TRUE(test::serveUntil([&] { return pending.isFinished(); }));
    }

    // Health checks come every 3 s, and the server answers each of them.
    void answerFor(std::chrono::seconds span) {
        for (auto passed = 0s; passed < span; passed += 3s) {
            loop.advance(3s);
            probe->answerAll(true);
        }
        settle();
    }

    // The (re)launched server answers for `answering`, then dies of a segmentation fault.
    void answerThenCrash(std::chrono::seconds answering) {
        answerFor(answering);
        ASSERT_EQ(supervisor->state(), SupervisorState::running());
        processes.exit(child(), 139);
        settle();
    }

    test::FakeNotificationServer fake_; // outlives the connection it is served on
    test::PrivateBus bus_;
    QDBusConnection launcher_{QString()};
    std::unique_ptr<DesktopNotifications> notifications_;
    std::unique_ptr<FailureNotice> notice_;
};

// A server that answers a second after each start and then crashes never has a long crash
// series, yet its third crash within minutes is told, each later one updates the notice, and
// the notice stays until the server has run for a minute after its last crash.
TEST_F(FailureNoticeOnBus, CrashesWithAnswersBetweenAreToldUntilACalmMinute) {
    supervisor->startSupervising();
    probe->answer(false);
    for (int crash = 1; crash <= 5; ++crash) {
        SCOPED_TRACE(crash);
        answerThenCrash(3s);
        EXPECT_EQ(supervisor->crashCount(), 1) << "each answer ends the series";
        EXPECT_EQ(fake_.requests.size(), crash < 3 ? 0u : std::size_t(crash - 2));
        loop.advance(2s); // the back-off
    }
    ASSERT_EQ(fake_.bodies.size(), 3u);
    EXPECT_EQ(fake_.bodies.front(),
              "It has crashed 3 times in the last minute, the last time with exit code 139 "
              "(segmentation fault, signal 11). It will be restarted automatically.");
    EXPECT_TRUE(fake_.bodies.back().startsWith("It has crashed 5 times in the last minute"));
    EXPECT_EQ(fake_.replacesIds, (std::vector<uint>{0, 1, 1})) << "one notice, updated";

    // Answering again is not enough: a minute without a crash is.
    answerFor(54s);
    EXPECT_EQ(supervisor->state(), SupervisorState::running());
    EXPECT_EQ(fake_.requests.size(), 3u) << "56 s after the crash";
    answerFor(6s);
    ASSERT_EQ(fake_.requests.size(), 4u);
    EXPECT_EQ(fake_.requests.back(), (test::Request{"CloseNotification", 1}));

    // Once those have left the last five minutes, crashes spread wider are not an episode.
    answerFor(5min);
    for (int crash = 1; crash <= 4; ++crash) {
        answerThenCrash(170s);
        loop.advance(2s);
    }
    EXPECT_EQ(fake_.requests.size(), 4u);
}

// Three crashes minutes apart still make an episode, counted in minutes; a stop ends it.
TEST_F(FailureNoticeOnBus, SlowCrashesCountInMinutesAndAStopEndsThem) {
    supervisor->startSupervising();
    probe->answer(false);
    for (int crash = 1; crash <= 3; ++crash) {
        answerThenCrash(90s);
        loop.advance(2s);
    }
    ASSERT_EQ(fake_.bodies.size(), 1u);
    EXPECT_TRUE(fake_.bodies.front().startsWith("It has crashed 3 times in the last 4 minutes"))
        << fake_.bodies.front().toStdString();
    supervisor->stop();
    settle();
    EXPECT_EQ(fake_.requests.back(), (test::Request{"CloseNotification", 1}));
    probe->pending.clear(); // the health checks the stop left unanswered
    supervisor->start();
    probe->answer(false);
    answerThenCrash(3s);
    EXPECT_EQ(fake_.requests.size(), 2u) << "the crashes before the stop are forgotten";
}

} // namespace
} // namespace nerio
