#include "SupervisorFixture.h"

#include <csignal>

namespace nerio {
namespace {

using Start = SupervisorFixture;

TEST_F(Start, NothingAnswersSoItLaunches) {
    auto& s = make();
    s.start();
    EXPECT_EQ(s.state(), SupervisorState::starting());
    ASSERT_EQ(probe->asked.size(), 1u);
    EXPECT_EQ(probe->asked[0], QUrl("http://localhost:5010/"));
    EXPECT_EQ(spawnCount(), 0u) << "nothing is launched before the probe answers";

    probe->answer(false);
    EXPECT_EQ(s.state(), SupervisorState::starting());
    EXPECT_EQ(spawnCount(), 1u);
    EXPECT_EQ(s.serverPid(), child());
    EXPECT_FALSE(s.reachable());
    EXPECT_TRUE(std::filesystem::exists(recordFile()));
}

TEST_F(Start, AnotherServerAnswersSoItReportsExternal) {
    auto& s = make();
    s.start();
    probe->answer(true);
    EXPECT_EQ(s.state(), SupervisorState::external(
                             "Another Nerio Admin already answers at http://localhost:5010/"));
    EXPECT_TRUE(s.reachable());
    EXPECT_EQ(spawnCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(recordFile()));
}

TEST_F(Start, WhileOwnServerRunsChangesNothing) {
    auto& s = launched();
    loop.advance(1s);
    const int before = willChanges;
    s.start();
    EXPECT_EQ(s.state(), SupervisorState::starting());
    EXPECT_EQ(willChanges, before);
    EXPECT_EQ(probe->asked.size(), 1u);
    EXPECT_EQ(spawnCount(), 1u);
}

TEST_F(Start, StopBeforeTheProbeAnswersDropsTheAnswer) {
    auto& s = make();
    s.start();
    s.stop();
    s.start();
    s.stop();
    const int before = willChanges;
    probe->answer(true);
    probe->answer(false);
    EXPECT_EQ(willChanges, before) << "not even reachable is assigned";
    EXPECT_EQ(s.state(), SupervisorState::stopped());
    EXPECT_FALSE(s.reachable());
    EXPECT_EQ(spawnCount(), 0u);
}

TEST_F(Start, AChildThatExitedButIsNotYetHandledIsNotAlive) {
    auto& s = launched();
    loop.advance(5s);
    const pid_t old = child();
    processes.exit(old, 1); // its exit notification is still queued
    s.start();
    EXPECT_EQ(probe->asked.size(), 2u);
    probe->answer(false);
    EXPECT_EQ(spawnCount(), 2u);
    loop.runPending(); // the old child's exit is old news now
    EXPECT_EQ(s.state(), SupervisorState::starting());
    EXPECT_EQ(s.serverPid(), child());
    EXPECT_EQ(s.crashCount(), 0);
}

// Starts in a row share the probe under way, whatever stops came between them: the last
// command decides what its answer does. A start that finds another URL asks there, and the
// older answer is dropped.
TEST_F(Start, StartsInARowShareOneProbe) {
    auto& s = make();
    for (int i = 0; i < 1000; ++i) {
        s.start();
        s.restart();
    }
    s.stop();
    s.start();
    EXPECT_EQ(probe->asked.size(), 1u);
    probe->answer(false);
    EXPECT_EQ(spawnCount(), 1u);
    EXPECT_EQ(s.state(), SupervisorState::starting());
    s.stop();

    s.start();
    writeFile(home.dataDir() / "appsettings.json", R"({"Urls": "http://*:6000"})");
    s.start();
    ASSERT_EQ(probe->asked.size(), 3u);
    EXPECT_EQ(probe->asked[2], QUrl("http://localhost:6000/"));
    const int before = willChanges;
    probe->answer(true); // the superseded one
    EXPECT_EQ(willChanges, before);
    probe->answer(false);
    EXPECT_EQ(s.serverURL(), QUrl("http://localhost:6000/"));
    EXPECT_EQ(spawnCount(), 2u);
}

using Stop = SupervisorFixture;

TEST_F(Stop, WithNothingRunningSendsNoSignalAndClearsTheRecord) {
    writeFile(recordFile(), "1|2");
    auto& s = make();
    s.stop();
    EXPECT_EQ(s.state(), SupervisorState::stopped());
    EXPECT_TRUE(processes.signalsSent().empty());
    EXPECT_FALSE(std::filesystem::exists(recordFile()));
    EXPECT_EQ(loop.waited(), 0s);
}

TEST_F(Stop, EndsTheServerAndReturnsTheMomentItIsGone) {
    auto& s = launched();
    const pid_t pid = child();
    processes.process(pid).termDelay = 2500ms;
    const int details = detailsChanges;
    s.stop();
    EXPECT_EQ(s.state(), SupervisorState::stopped());
    EXPECT_EQ(processes.signalsTo(pid), std::vector<int>{SIGTERM});
    EXPECT_EQ(loop.waited(), 2500ms) << "not rounded up to the next slice";
    EXPECT_EQ(s.serverPid(), 0);
    EXPECT_GT(detailsChanges, details);
    EXPECT_FALSE(std::filesystem::exists(recordFile()));
    loop.advance(1min);
    EXPECT_EQ(spawnCount(), 1u) << "a stopped server stays stopped";
    EXPECT_EQ(s.state(), SupervisorState::stopped());
}

TEST_F(Stop, KillsAServerThatIgnoresSigtermAfterTenSeconds) {
    auto& s = launched();
    const pid_t pid = child();
    processes.process(pid).ignoresSigterm = true;
    s.stop();
    EXPECT_EQ(processes.signalsTo(pid), (std::vector<int>{SIGTERM, SIGKILL}));
    EXPECT_EQ(loop.waited(), 10s);
    EXPECT_EQ(s.state(), SupervisorState::stopped());
    EXPECT_FALSE(std::filesystem::exists(recordFile()));
    loop.advance(1min);
    EXPECT_EQ(spawnCount(), 1u);
    EXPECT_EQ(s.state(), SupervisorState::stopped());
}

// A restart chosen while a stop is still waiting for the server is the last command: it starts
// the server once the stop has ended, and the new server reaches `running`.
TEST_F(Stop, ARestartChosenDuringItsWaitStartsOnceItHasEnded) {
    auto& s = make();
    s.startSupervising();
    probe->answer(false);
    const pid_t first = child();
    processes.process(first).ignoresSigterm = true;
    const auto restartMidStop = loop.runAfter(2s, [&s] { s.restart(); });
    s.stop();
    EXPECT_EQ(processes.signalsTo(first), (std::vector<int>{SIGTERM, SIGKILL}));
    EXPECT_EQ(s.state(), SupervisorState::starting());

    probe->answerAll(false); // the health checks made during the stop, and the start's probe
    ASSERT_EQ(spawnCount(), 2u);
    loop.advance(3s);
    probe->answerAll(true);
    EXPECT_EQ(s.state(), SupervisorState::running());
}

TEST_F(Stop, EndsAnExternalStateAndLeavesTheOtherServerAlone) {
    auto& s = make();
    s.start();
    probe->answer(true);
    s.stop();
    EXPECT_EQ(s.state(), SupervisorState::stopped());
    EXPECT_TRUE(processes.signalsSent().empty());
}

TEST_F(Stop, DuringTheBackOffCancelsTheRelaunch) {
    auto& s = launched();
    loop.advance(5s);
    processes.exit(child(), 1);
    loop.runPending();
    ASSERT_EQ(s.state().kind(), SupervisorState::Case::failed);
    s.stop();
    EXPECT_EQ(s.state(), SupervisorState::stopped());
    loop.advance(5min);
    EXPECT_EQ(spawnCount(), 1u);
    EXPECT_EQ(s.state(), SupervisorState::stopped());
}

TEST_F(Stop, ShutdownEndsTheHealthChecks) {
    auto& s = make();
    s.startSupervising();
    probe->answer(false);
    s.shutdown();
    const auto asked = probe->asked.size();
    loop.advance(1min);
    EXPECT_EQ(probe->asked.size(), asked);
    EXPECT_EQ(s.state(), SupervisorState::stopped());
}

// Stop notifications, bus Stop calls and the menu arriving while a stop waits for a server that
// ignores SIGTERM: none of them waits inside the first one's wait, the kill comes ten seconds
// after the first SIGTERM, and every caller that asked to hear of the end hears of it once.
TEST_F(Stop, ArrivingDuringAStopJoinIt) {
    auto& s = launched();
    const pid_t pid = child();
    processes.process(pid).ignoresSigterm = true;
    int heard = 0;
    int heardBeforeTheEnd = 0;
    for (int i = 0; i < 2000; ++i)
        loop.post([&, i] {
            s.stop(i % 40 == 0 ? std::function<void()>([&] {
                ++heard;
                heardBeforeTheEnd += s.state() == SupervisorState::stopped() ? 0 : 1;
            })
                               : std::function<void()>());
        });
    bool firstHeard = false;
    s.stop([&] { firstHeard = true; });
    EXPECT_TRUE(firstHeard);
    EXPECT_EQ(heard, 50);
    EXPECT_EQ(heardBeforeTheEnd, 0);
    EXPECT_EQ(loop.deepestWait(), 1) << "no stop waits inside another";
    EXPECT_EQ(loop.waited(), 10s);
    EXPECT_EQ(processes.signalsTo(pid), (std::vector<int>{SIGTERM, SIGKILL}));
    EXPECT_EQ(s.state(), SupervisorState::stopped());
}

// The last command wins: a start or restart made while a stop waits takes effect once the stop
// has ended, whether the old server is still alive or has exited unhandled; a later stop, or
// the quit, takes it back.
TEST_F(Stop, CommandsDuringItsWaitKeepTheirOrder) {
    struct Case {
        const char* what;
        std::vector<const char*> commands; // made during the wait, one after another
        bool exitedUnhandled;              // the old server has exited, its exit not yet handled
        bool startsAgain;
    };
    const Case cases[] = {
        {"start while alive", {"start"}, false, true},
        {"start after the exit", {"start"}, true, true},
        {"restart", {"restart"}, false, true},
        {"start, then stop", {"start", "stop"}, false, false},
        {"stop, then start", {"stop", "start"}, true, true},
        {"start, then quit", {"start", "shutdown"}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& s = make();
        s.startSupervising();
        probe->answer(false);
        const pid_t old = child();
        const auto spawned = spawnCount();
        const auto waited = loop.waited();
        processes.process(old).termDelay = 300ms;
        const auto during = loop.runAfter(100ms, [&] {
            if (c.exitedUnhandled)
                processes.exit(old, 0); // its report is queued behind what follows
            for (const std::string command : c.commands) {
                if (command == "start")
                    s.start();
                else if (command == "restart")
                    s.restart();
                else if (command == "stop")
                    s.stop();
                else
                    s.shutdown();
            }
        });
        s.stop();
        EXPECT_LT(loop.waited() - waited, 10s);
        EXPECT_EQ(processes.signalsTo(old), std::vector<int>{SIGTERM}) << "no SIGKILL";
        probe->answerAll(false);
        EXPECT_EQ(spawnCount(), spawned + (c.startsAgain ? 1 : 0));
        EXPECT_EQ(s.state(),
                  c.startsAgain ? SupervisorState::starting() : SupervisorState::stopped());
        loop.advance(1min);
        probe->answerAll(false);
        EXPECT_EQ(spawnCount(), spawned + (c.startsAgain ? 1 : 0)) << "nothing more follows";
        if (c.startsAgain) {
            EXPECT_TRUE(processes.signalsTo(child()).empty());
        }
        supervisor.reset();
        processes.exit(child(), 0);
        probe->pending.clear();
    }
}

// Helpers of a server that ignored SIGTERM go with it when it is killed, if it still leads
// the group it was started in; SIGTERM is for the server alone.
TEST_F(Stop, KillReachesTheServersGroupWhileItLeadsIt) {
    for (const bool leads : {true, false}) {
        for (const bool byRestart : {false, true}) {
            SCOPED_TRACE(std::string(leads ? "leads" : "left its group") +
                         (byRestart ? ", restart" : ", stop"));
            auto& s = launched();
            const pid_t server = child();
            processes.process(server).ignoresSigterm = true;
            if (!leads)
                processes.process(server).group = 1;
            const pid_t helper = server + 500;
            auto& h = processes.addProcess(helper, loop.now());
            h.group = server;
            h.ignoresSigterm = true;
            if (byRestart) {
                s.restart();
                loop.advance(10s);
            } else {
                s.stop();
            }
            EXPECT_FALSE(processes.isAlive(server));
            EXPECT_EQ(processes.isAlive(helper), !leads);
            EXPECT_EQ(processes.signalsTo(helper),
                      leads ? std::vector<int>{SIGKILL} : std::vector<int>{});
            if (processes.isAlive(helper))
                processes.exit(helper, 0);
            supervisor.reset();
            processes.exit(child(), 0);
        }
    }
}

using Restart = SupervisorFixture;

TEST_F(Restart, WithNothingAliveIsAStart) {
    auto& s = make();
    s.restart();
    EXPECT_EQ(s.state(), SupervisorState::starting());
    EXPECT_EQ(probe->asked.size(), 1u);
}

TEST_F(Restart, EndsTheServerAndLaunchesAnotherAtOnce) {
    auto& s = launched();
    loop.advance(5s);
    const pid_t old = child();
    s.restart();
    EXPECT_EQ(processes.signalsTo(old), std::vector<int>{SIGTERM});
    loop.runPending();
    EXPECT_EQ(spawnCount(), 2u);
    EXPECT_NE(child(), old);
    EXPECT_EQ(s.state(), SupervisorState::restarting());
    EXPECT_EQ(s.crashCount(), 0);
}

TEST_F(Restart, KillsAServerThatIgnoresSigtermAfterTenSeconds) {
    auto& s = launched();
    loop.advance(5s);
    const pid_t old = child();
    processes.process(old).ignoresSigterm = true;
    s.restart();
    loop.advance(9999ms);
    EXPECT_EQ(processes.signalsTo(old), std::vector<int>{SIGTERM});
    loop.advance(1ms);
    EXPECT_EQ(processes.signalsTo(old), (std::vector<int>{SIGTERM, SIGKILL}));
    EXPECT_EQ(spawnCount(), 2u);
    EXPECT_EQ(s.state(), SupervisorState::restarting());
}

// A second restart gets its own ten seconds: the first restart's kill is not for it.
TEST_F(Restart, SecondRestartIsNotCutShortByTheFirstOnesKill) {
    auto& s = launched();
    loop.advance(5s);
    s.restart(); // t = 5 s: the first server exits at once, the second is launched
    loop.runPending();
    ASSERT_EQ(spawnCount(), 2u);
    const pid_t second = child();
    processes.process(second).termDelay = 8s;
    loop.advance(4s);
    s.restart(); // t = 9 s: the second server takes 8 s to go
    loop.advance(7s);
    EXPECT_EQ(processes.signalsTo(second), std::vector<int>{SIGTERM})
        << "the first restart's job (due at 15 s) must not kill it";
    loop.advance(1s);
    EXPECT_FALSE(processes.isAlive(second));
    EXPECT_EQ(processes.process(second).exitCode, 143);
    EXPECT_EQ(spawnCount(), 3u);
    EXPECT_EQ(s.state(), SupervisorState::restarting());
}

TEST_F(Restart, KillJobLeavesAServerLaunchedSinceAlone) {
    auto& s = launched();
    loop.advance(5s);
    const pid_t first = child();
    processes.process(first).ignoresSigterm = true;
    s.restart();
    processes.exit(first, 0); // gone by itself before the ten seconds are over
    loop.runPending();
    const pid_t second = child();
    ASSERT_NE(second, first);
    processes.process(second).ignoresSigterm = true;
    loop.advance(20s);
    EXPECT_TRUE(processes.signalsTo(second).empty());
}

TEST_F(Restart, OfAnAdoptedServerRelaunchesAtTheNextTick) {
    processes.addServer(77, FakeEventLoop::epoch);
    writeFile(recordFile(), "77|638396640000000000");
    auto& s = make();
    s.startSupervising();
    s.restart();
    EXPECT_EQ(processes.signalsTo(77), std::vector<int>{SIGTERM});
    EXPECT_EQ(s.state(), SupervisorState::restarting());
    loop.advance(3s);
    EXPECT_EQ(spawnCount(), 1u);
    EXPECT_EQ(s.state(), SupervisorState::restarting());
    EXPECT_EQ(readFile(recordFile()).value_or("").substr(0, 5), std::to_string(child()) + "|");
}

TEST_F(Start, SupervisingAdoptsARecordedServerWithoutLaunching) {
    processes.addServer(77, FakeEventLoop::epoch);
    writeFile(recordFile(), "77|638396640000000000");
    auto& s = make();
    s.startSupervising();
    EXPECT_EQ(s.state(), SupervisorState::starting());
    EXPECT_EQ(s.serverPid(), 77);
    EXPECT_EQ(detailsChanges, 1);
    EXPECT_TRUE(probe->asked.empty()) << "no probe until the first health check";
    loop.advance(2999ms);
    EXPECT_TRUE(probe->asked.empty());
    loop.advance(1ms);
    probe->answerAll(true);
    EXPECT_EQ(s.state(), SupervisorState::running());
    EXPECT_EQ(spawnCount(), 0u);
}

TEST_F(Start, SupervisingWithNothingRecordedStarts) {
    auto& s = make();
    s.startSupervising();
    EXPECT_EQ(s.state(), SupervisorState::starting());
    EXPECT_EQ(probe->asked.size(), 1u);
    probe->answer(false);
    EXPECT_EQ(spawnCount(), 1u);
}

} // namespace
} // namespace nerio
