/*
 * Checks what the answer to a health probe does to a supervisor's state, address and reachability.
 * Time runs on a fake loop: a tick every 3 s asks the fake probe, and a test answers by hand or
 * through autoAnswer. What an answer means depends on the state before it and on whether the
 * supervisor has a live server of its own, which the table test goes through row by row. The other
 * tests follow sequences of ticks, such as a server that falls silent, one taken over from a
 * record file, or an address that changes in the settings file.
 */
#include "SupervisorFixture.h"

#include <csignal>

namespace nerio {
namespace {

using Health = SupervisorFixture;

// Brings a supervised server into each state the health table distinguishes.
enum class Given {
    startingAlive,      // launched, not yet answering
    restartingAlive,    // relaunched after a crash
    restartInProgress,  // user restart, the old server still up
    runningAlive,       // answered once
    externalNothingOwn, // another server answered start()
    stoppedNothing,     // stopped by the user
    failedNothing,      // crashed, retry pending
};

struct HealthCase {
    const char* what;
    Given given;
    bool ok;
    SupervisorState expected;
};

// Reaches the starting state of a row by real calls, exits and ticks, not by setting fields.
class HealthTable : public SupervisorFixture {
protected:
    // A failed ASSERT in here leaves this method but not the test, so the caller has to check
    // HasFatalFailure() before going on.
    void bringTo(Given given) {
        // no adopting the last case's server, with or without its record
        std::filesystem::remove(recordFile());
        // Releasing a supervisor leaves its server running, so the last case's child is ended
        // here. On the first case there is none to end.
        if (child() != 0)
            processes.exit(child(), 0);
        auto& s = make();
        s.startSupervising();
        switch (given) {
        // A yes to the first question means that another server is there, so nothing is launched;
        // the other cases need a no to get a child.
        case Given::externalNothingOwn:
            probe->answer(true);
            return;
        case Given::stoppedNothing:
            probe->answer(false);
            s.stop();
            return;
        default:
            probe->answer(false);
        }
        if (given == Given::startingAlive)
            return;
        if (given == Given::runningAlive) {
            loop.advance(3s);
            probe->answer(true);
            ASSERT_EQ(s.state(), SupervisorState::running());
            return;
        }
        if (given == Given::restartInProgress) {
            // The old server has to live through the restart, or the row would test a relaunched
            // one instead.
            processes.process(child()).ignoresSigterm = true;
            s.restart();
            return;
        }
        // crash at 2.5 s: the retry falls after the tick at 3 s; at 0.5 s: before it
        loop.advance(given == Given::failedNothing ? 2500ms : 500ms);
        processes.exit(child(), 1);
        loop.runPending();
        // failedNothing ends here with its retry due at 2.5 + 2 = 4.5 s. restartingAlive crashed
        // at 0.5 s and is relaunched at 2.5 s, half a second before the tick, with the crash count
        // still 1.
        if (given == Given::restartingAlive) {
            loop.advance(2s);
            ASSERT_EQ(s.crashCount(), 1);
        }
    }
};

TEST_F(HealthTable, EveryRow) {
    // An answer gives running while the supervisor's own server is alive, except during a restart,
    // when it comes from the old one. Silence turns running into starting but leaves restarting as
    // it is. With no server of its own, stopped and failed stay whatever the answer, and external
    // becomes stopped on silence.
    const HealthCase cases[] = {
        {"alive, answers, running", Given::runningAlive, true, SupervisorState::running()},
        {"alive, answers, restart under way", Given::restartInProgress, true,
         SupervisorState::restarting()},
        {"alive, answers, starting", Given::startingAlive, true, SupervisorState::running()},
        {"alive, answers, relaunched", Given::restartingAlive, true, SupervisorState::running()},
        {"alive, silent, running", Given::runningAlive, false, SupervisorState::starting()},
        {"alive, silent, starting", Given::startingAlive, false, SupervisorState::starting()},
        {"alive, silent, relaunched", Given::restartingAlive, false, SupervisorState::restarting()},
        {"gone, silent, external", Given::externalNothingOwn, false, SupervisorState::stopped()},
        {"gone, answers, external", Given::externalNothingOwn, true,
         SupervisorState::external(
             "Another Nerio Admin already answers at http://localhost:5010/")},
        {"gone, answers, stopped", Given::stoppedNothing, true, SupervisorState::stopped()},
        {"gone, silent, stopped", Given::stoppedNothing, false, SupervisorState::stopped()},
        {"gone, silent, failed", Given::failedNothing, false,
         SupervisorState::failed("exited with code 1, retrying in 2 s")},
        {"gone, answers, failed", Given::failedNothing, true,
         SupervisorState::failed("exited with code 1, retrying in 2 s")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bringTo(c.given);
        if (HasFatalFailure())
            return;
        auto& s = *supervisor;
        const auto crashesBefore = s.crashCount();
        const auto stateBefore = s.state();
        probe->pending.clear();
        // Small steps stop right at the tick. For failedNothing that is 3 s, with the retry at 4.5
        // s still ahead.
        while (probe->pending.empty()) // the next tick
            loop.advance(100ms);
        ASSERT_EQ(s.state(), stateBefore);
        const int before = willChanges;
        probe->answer(c.ok);
        EXPECT_EQ(s.state(), c.expected);
        EXPECT_EQ(s.reachable(), c.ok);
        EXPECT_GE(willChanges, before + 2) << "serverURL and reachable are assigned every time";
        // Reaching `running` ends a crash series; nothing else here touches it.
        if (c.expected == SupervisorState::running() && stateBefore != c.expected) {
            EXPECT_EQ(s.crashCount(), 0);
        } else {
            EXPECT_EQ(s.crashCount(), crashesBefore);
        }
        supervisor.reset();
        probe->pending.clear();
    }
}

TEST_F(Health, FirstCheckComesOneIntervalAfterTheStart) {
    auto& s = make();
    s.startSupervising();
    probe->answer(false);
    loop.advance(2999ms);
    EXPECT_TRUE(probe->pending.empty());
    loop.advance(1ms);
    EXPECT_EQ(probe->pending.size(), 1u);
    loop.advance(3s);
    EXPECT_EQ(probe->pending.size(), 2u) << "a tick never waits for the previous probe";
    probe->answerAll(true);
    EXPECT_EQ(s.state(), SupervisorState::running());
}

TEST_F(Health, HungServerIsShownStartingAndNotRestarted) {
    auto& s = make();
    s.startSupervising();
    probe->answer(false);
    probe->autoAnswer = true;
    loop.advance(3s);
    EXPECT_EQ(s.state(), SupervisorState::running());
    probe->autoAnswer = false;
    // Ten ticks pass here. Silence alone is no reason to kill or relaunch: the one spawn and the
    // empty signal list below cover the whole test.
    loop.advance(30s);
    EXPECT_EQ(s.state(), SupervisorState::starting());
    probe->autoAnswer = true;
    loop.advance(3s);
    EXPECT_EQ(s.state(), SupervisorState::running());
    EXPECT_EQ(spawnCount(), 1u);
    EXPECT_TRUE(processes.signalsSent().empty());
}

// A relaunched server that answers has ended its crash series: one that answers and dies a
// second later is relaunched after 2 s every time, and the count reads 0 while it runs.
TEST_F(Health, AnsweringEndsACrashSeries) {
    auto& s = make();
    s.startSupervising();
    probe->answer(false);
    probe->autoAnswer = true;
    int detailsAtCrash = 0;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        while (s.state() != SupervisorState::running()) // answered at the next tick
            loop.advance(100ms);
        EXPECT_EQ(s.crashCount(), 0);
        if (round > 0) {
            EXPECT_GT(detailsChanges, detailsAtCrash) << "the bus sees the series end";
        }
        // One second of life is far below the 60 s that end a series by themselves, so a count of
        // 1 and a delay of 2 s come from the answer. Without it the second round would give 2 and
        // 4 s.
        loop.advance(1s);
        processes.exit(child(), 1);
        loop.runPending();
        EXPECT_EQ(s.crashCount(), 1);
        EXPECT_EQ(s.state(), SupervisorState::failed("exited with code 1, retrying in 2 s"));
        detailsAtCrash = detailsChanges;
        const auto spawned = spawnCount();
        loop.advance(1999ms);
        EXPECT_EQ(spawnCount(), spawned);
        loop.advance(1ms);
        EXPECT_EQ(spawnCount(), spawned + 1);
    }
}

TEST_F(Health, AdoptedServerKilledFromOutsideIsRelaunchedWithinATick) {
    processes.addServer(77, FakeEventLoop::epoch + 500ms);
    writeFile(recordFile(), "77|638396640000000000");
    auto& s = make();
    s.startSupervising();
    ASSERT_EQ(s.serverPid(), 77);
    loop.advance(1s);
    processes.exit(77, 137);
    loop.advance(2s);
    EXPECT_EQ(s.state(), SupervisorState::restarting());
    EXPECT_EQ(spawnCount(), 1u);
    EXPECT_EQ(s.serverPid(), child());
    // The end of an adopted server isn't counted as a crash, although a child that ends with 137
    // is.
    EXPECT_EQ(s.crashCount(), 0);
}

// The end of an adopted server is handled when it happens, not at the next tick; a start that
// comes before that, or a crash of the server launched then, never sees the dead pid again.
TEST_F(Health, AdoptedServerEndIsHandledAtOnce) {
    for (const bool startFirst : {false, true}) {
        SCOPED_TRACE(startFirst ? "start before the end is handled" : "end handled first");
        std::filesystem::remove(recordFile());
        processes.addServer(77, FakeEventLoop::epoch);
        writeFile(recordFile(), "77|638396640000000000");
        auto& s = make();
        s.startSupervising();
        ASSERT_EQ(s.serverPid(), 77);
        const auto spawned = spawnCount();
        processes.exit(77, 137);
        if (startFirst) {
            // start() comes while the end of 77 is still queued. It must see that the pid is dead
            // and launch, and the queued end must then not launch a second server.
            s.start();
            probe->answer(false);
        }
        loop.runPending();
        probe->answerAll(false);
        EXPECT_TRUE(probe->asked.size() <= 1u) << "no health check was needed";
        EXPECT_EQ(spawnCount(), spawned + 1);
        EXPECT_EQ(s.serverPid(), child());

        loop.advance(1s);
        processes.exit(child(), 1);
        loop.runPending();
        EXPECT_EQ(s.serverPid(), 0);
        EXPECT_EQ(s.crashCount(), 1);
        loop.advance(1999ms);
        probe->answerAll(false);
        EXPECT_EQ(s.state(), SupervisorState::failed("exited with code 1, retrying in 2 s"));
        EXPECT_EQ(spawnCount(), spawned + 1) << "the dead pid's end is not taken again";
        supervisor.reset();
        processes.exit(child(), 0);
        probe->asked.clear();
    }
}

TEST_F(Health, AdoptedServerWeMayNotSignalCountsAsGone) {
    processes.addServer(77, FakeEventLoop::epoch);
    writeFile(recordFile(), "77|638396640000000000");
    auto& s = make();
    s.startSupervising();
    // Set after the take-over, so the pid is adopted first and refuses later. A refused signal is
    // treated like a dead process, and the tick at 3 s launches a replacement.
    processes.process(77).refusesSignals = true;
    loop.advance(3s);
    EXPECT_EQ(spawnCount(), 1u);
    EXPECT_EQ(s.serverPid(), child());
}

TEST_F(Health, ForeignServerGoingAwayGivesStoppedAndNoLaunch) {
    auto& s = make();
    s.startSupervising();
    probe->answer(true);
    EXPECT_EQ(s.state().kind(), SupervisorState::Case::external);
    loop.advance(3s);
    probe->answer(true);
    EXPECT_EQ(s.state().kind(), SupervisorState::Case::external);
    loop.advance(3s);
    probe->answer(false);
    EXPECT_EQ(s.state(), SupervisorState::stopped());
    loop.advance(1min);
    probe->answerAll(false);
    EXPECT_EQ(spawnCount(), 0u);
}

TEST_F(Health, FollowsTheSettingsFileFromTickToTick) {
    auto& s = make();
    s.startSupervising();
    probe->answer(true);
    writeFile(home.dataDir() / "appsettings.json", R"({"Urls": "http://0.0.0.0:6123"})");
    loop.advance(3s);
    ASSERT_EQ(probe->pending.size(), 1u);
    EXPECT_EQ(probe->pending.front().url, QUrl("http://localhost:6123/"));
    probe->answer(false);
    EXPECT_EQ(s.serverURL(), QUrl("http://localhost:6123/")) << "even when nothing answers";
    EXPECT_FALSE(s.reachable());
    // A file that can't be parsed gives the default address with port 5010, not the last good one.
    writeFile(home.dataDir() / "appsettings.json", "{ broken");
    loop.advance(3s);
    probe->answer(false);
    EXPECT_EQ(s.serverURL(), QUrl("http://localhost:5010/"));
}

TEST_F(Health, LateAnswerAfterStopOnlyUpdatesReachable) {
    auto& s = make();
    s.startSupervising();
    probe->answer(false);
    loop.advance(3s); // a health probe is in flight
    s.stop();
    // The probe was sent before stop() but is answered after it. The answer still says something
    // about the address, so reachable takes it, while a stopped state must not go back to running.
    probe->answer(true);
    EXPECT_EQ(s.state(), SupervisorState::stopped());
    EXPECT_TRUE(s.reachable());
}

TEST_F(Health, ObserversSeeTheOldValuesWhenTold) {
    auto& s = make();
    std::vector<std::pair<bool, QUrl>> seen;
    QObject::connect(&s, &ServerSupervisor::willChange,
                     [&] { seen.emplace_back(s.reachable(), s.serverURL().url); });
    s.startSupervising();
    probe->answer(false);
    loop.advance(3s);
    seen.clear();
    seenBeforeChange.clear();
    probe->answer(true);
    // serverURL, reachable, state: each announced before it is stored
    ASSERT_EQ(seen.size(), 3u);
    // seen[0] is the notice for the address. At seen[1] reachable is about to change and still
    // reads false; at seen[2], the notice for the state, it already reads true.
    EXPECT_EQ(seen[1], std::make_pair(false, QUrl("http://localhost:5010/")));
    EXPECT_EQ(seen[2].first, true);
    EXPECT_EQ(seenBeforeChange[2], SupervisorState::starting());
    EXPECT_EQ(s.state(), SupervisorState::running());
    // equal values are announced too
    loop.advance(3s);
    seen.clear();
    // The state is running before and after, and an unchanged state isn't announced, so two
    // notices remain of the three.
    probe->answer(true);
    EXPECT_EQ(seen.size(), 2u);
}

} // namespace
} // namespace nerio
