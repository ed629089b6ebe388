/*
 * Runs a supervisor on a fake loop with fake processes, ends its server in different ways and
 * checks what follows: a delayed retry after a crash, a prompt relaunch after a clean or requested
 * exit, nothing after a stop or release. A test ends a process through the fake, lets the loop run
 * so that the supervisor hears of it, then compares state, crash count and spawn count. Time moves
 * as the tests advance it, so delays are exact to the millisecond. The last test reads signals
 * from exit codes and needs no supervisor.
 */
#include "SupervisorFixture.h"

#include <csignal>

namespace nerio {
namespace {

using Exits = SupervisorFixture;

TEST_F(Exits, CrashShowsTheMessageAndRelaunchesAfterTheDelay) {
    auto& s = launched();
    EXPECT_EQ(s.serverStartedAt(), loop.now());
    loop.advance(5s);
    processes.exit(child(), 1);
    // The exit reaches the supervisor through the loop, so the state stays the old one until the
    // queued work has run.
    loop.runPending();
    EXPECT_EQ(s.state(), SupervisorState::failed("exited with code 1, retrying in 2 s"));
    EXPECT_EQ(s.state().label(), "Nerio Admin stopped: exited with code 1, retrying in 2 s");
    EXPECT_EQ(s.crashCount(), 1);
    EXPECT_EQ(s.serverPid(), 0);
    EXPECT_EQ(s.serverStartedAt(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(recordFile()));
    // 1999 ms and then 1 ms put the checks on either side of the 2 s delay, so a retry a
    // millisecond early or late fails.
    loop.advance(1999ms);
    EXPECT_EQ(spawnCount(), 1u);
    loop.advance(1ms);
    EXPECT_EQ(spawnCount(), 2u);
    EXPECT_EQ(s.state(), SupervisorState::restarting());
    EXPECT_EQ(s.crashCount(), 1) << "the series goes on until the server answers";
    EXPECT_EQ(s.serverStartedAt(), loop.now()) << "the new process's start";
    EXPECT_TRUE(std::filesystem::exists(recordFile()));
}

TEST_F(Exits, BackOffDoublesUpToSixtySeconds) {
    auto& s = launched();
    // Crash n waits 2 to the power n seconds, capped at 60: the sixth would be 64 and becomes 60,
    // and the seventh shows that the cap holds.
    const int delays[] = {2, 4, 8, 16, 32, 60, 60};
    // None of these is 0, which would be a clean exit. 137 and 139 are crashes too when no restart
    // was asked for.
    const int codes[] = {1, 3, 137, 139, 255, 139, 2};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        loop.advance(5s);
        processes.exit(child(), codes[i]);
        loop.runPending();
        EXPECT_EQ(s.crashCount(), i + 1);
        EXPECT_EQ(s.state(),
                  SupervisorState::failed(QStringLiteral("exited with code %1, retrying in %2 s")
                                              .arg(codes[i])
                                              .arg(delays[i])));
        const auto spawned = spawnCount();
        loop.advance(std::chrono::seconds(delays[i]) - 1ms);
        EXPECT_EQ(spawnCount(), spawned);
        loop.advance(1ms);
        EXPECT_EQ(spawnCount(), spawned + 1);
    }
}

TEST_F(Exits, LongRunBeforeACrashStartsANewSeries) {
    struct Case {
        std::chrono::milliseconds ran;
        std::int64_t crashCount;
        const char* message;
    };
    // The limit itself still belongs to the old series: after exactly 60000 ms the fourth crash
    // counts as 4 and waits 16 s, while one millisecond more starts again at 1 and 2 s.
    const Case cases[] = {
        {60000ms, 4, "exited with code 1, retrying in 16 s"},
        {60001ms, 1, "exited with code 1, retrying in 2 s"},
        {61000ms, 1, "exited with code 1, retrying in 2 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ran.count());
        auto& s = launched();
        for (int i = 1; i <= 3; ++i) { // three quick crashes: the next delay would be 16 s
            loop.advance(1s);
            processes.exit(child(), 1);
            loop.runPending();
            // 1 << i gives 2, 4 and 8, the delay after crash i, so the loop ends at the moment of
            // the third relaunch and c.ran below is the whole length of the fourth run.
            loop.advance(std::chrono::seconds(1 << i)); // relaunched just now
        }
        ASSERT_EQ(s.crashCount(), 3);
        // No probe is answered during the run. An answer would end the series by itself and hide
        // the effect of the run's length.
        loop.advance(c.ran);
        processes.exit(child(), 1);
        loop.runPending();
        EXPECT_EQ(s.crashCount(), c.crashCount);
        EXPECT_EQ(s.state(), SupervisorState::failed(c.message));
        supervisor.reset();
    }
}

// A step of the system's time (NTP at boot, a user setting the clock) moves no duration: the
// run that ends a crash series and the launch-rate wait are measured on monotonic time.
TEST_F(Exits, WallClockStepsNeitherEndNorProlongASeries) {
    struct Case {
        std::chrono::milliseconds ran;
        std::chrono::hours step;
        std::int64_t crashCount;
    };
    // The first and third rows tell the clocks apart. On wall time, 30 s with a step of 2 h would
    // look like a run over a minute and give 1, and 61 s with a step back would look negative and
    // give 4.
    const Case cases[] = {
        {30s, 2h, 4},
        {30s, -2h, 4},
        {61s, -2h, 1},
        {61s, 2h, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ran.count() << " ms, step " << c.step.count() << " h");
        auto& s = launched();
        for (int i = 1; i <= 3; ++i) {
            loop.advance(1s);
            processes.exit(child(), 1);
            loop.runPending();
            loop.advance(std::chrono::seconds(1 << i));
        }
        ASSERT_EQ(s.crashCount(), 3);
        loop.advance(c.ran / 2);
        loop.stepWallClock(c.step);
        loop.advance(c.ran - c.ran / 2);
        processes.exit(child(), 1);
        loop.runPending();
        EXPECT_EQ(s.crashCount(), c.crashCount);
        supervisor.reset();
    }
}

TEST_F(Exits, WallClockStepsMoveNoLaunchRateWait) {
    for (const auto step : {-1h, 1h}) {
        SCOPED_TRACE(step.count());
        launched();
        loop.advance(200ms);
        // The step comes between launch and exit, where a wait worked out from wall time would go
        // wrong: an hour back would stretch it past an hour, an hour forward would drop it. 200 +
        // 799 + 1 ms make the full second.
        loop.stepWallClock(step);
        const auto spawned = spawnCount();
        processes.exit(child(), 0);
        loop.runPending();
        loop.advance(799ms);
        EXPECT_EQ(spawnCount(), spawned) << "waits out the second";
        loop.advance(1ms);
        EXPECT_EQ(spawnCount(), spawned + 1) << "and no longer";
        supervisor.reset();
    }
}

struct PlannedCase {
    const char* what;
    // Empty for an adopted server, and it selects that set-up below: the process is not the
    // supervisor's child, so there is no exit code to collect.
    std::optional<int> code;
    bool restart;
};

TEST_F(Exits, PlannedOrCleanExitsRelaunchAtOnce) {
    const PlannedCase cases[] = {
        {"clean exit", 0, false},         {"restart, exit 0", 0, true},
        {"restart, SIGTERM", 143, true},  {"restart, SIGKILL", 137, true},
        {"restart, crash code", 1, true}, {"adopted server vanished", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pid_t server = 0;
        if (!c.code) {
            // The process and its record must both be in place before supervising starts, because
            // that is when pid 77 is taken over instead of a server being launched.
            processes.addServer(77, FakeEventLoop::epoch);
            writeFile(recordFile(), "77|638396640000000000");
            make().startSupervising();
            server = 77;
        } else {
            launched();
            server = child();
        }
        auto& s = *supervisor;
        loop.advance(2s);
        // Without this the SIGTERM from restart() would end the server, and the exit code would
        // not be the one in the table.
        processes.process(server).ignoresSigterm = true;
        if (c.restart)
            s.restart();
        const auto spawned = spawnCount();
        processes.exit(server, c.code.value_or(0));
        loop.advance(c.code ? 0s : 1s); // an adopted server is missed at the next tick
        EXPECT_EQ(spawnCount(), spawned + 1);
        EXPECT_EQ(s.state(), SupervisorState::restarting());
        EXPECT_EQ(s.crashCount(), 0);
        // the restart is over: the next crash is a crash again
        loop.advance(2s);
        processes.exit(child(), 5);
        loop.runPending();
        EXPECT_EQ(s.state(), SupervisorState::failed("exited with code 5, retrying in 2 s"));
        supervisor.reset();
    }
}

TEST_F(Exits, StartDuringTheBackOffCancelsTheRetry) {
    auto& s = launched();
    loop.advance(5s);
    processes.exit(child(), 1);
    loop.runPending();
    s.start();
    // start() first asks whether some server already answers; a no is what lets it launch.
    probe->answer(false);
    EXPECT_EQ(spawnCount(), 2u);
    EXPECT_EQ(s.state(), SupervisorState::starting());
    loop.advance(5min);
    EXPECT_EQ(spawnCount(), 2u);
}

// The retry's time comes just as a start brings a server up, its task already queued: it
// leaves that server alone and launches nothing.
TEST_F(Exits, RetryWhoseTimeComesWhileAServerIsAliveLaunchesNothing) {
    auto& s = launched();
    loop.advance(5s);
    processes.exit(child(), 1);
    loop.runPending();
    const auto alongside = loop.runAfter(2s, [&] { // due with the retry, run after it fires
        s.start();
        probe->answer(false);
    });
    loop.advance(2s);
    EXPECT_EQ(spawnCount(), 2u);
    EXPECT_EQ(s.serverPid(), child());
    EXPECT_EQ(s.state(), SupervisorState::starting()) << "not the retry's `restarting`";
    loop.advance(5min);
    EXPECT_EQ(spawnCount(), 2u);
    EXPECT_TRUE(processes.signalsSent().empty());
}

// A server that quits as soon as it starts is relaunched at most once a second.
TEST_F(Exits, QuickCleanExitsRelaunchOnceASecond) {
    auto& s = launched();
    std::vector<WallClock::time_point> launches{loop.now()};
    for (int i = 0; i < 5; ++i) {
        loop.advance(200ms);
        const auto spawned = spawnCount();
        processes.exit(child(), 0);
        loop.runPending();
        EXPECT_EQ(s.state(), SupervisorState::restarting());
        EXPECT_EQ(spawnCount(), spawned) << "waits out the second";
        // The wait runs from the last launch and not from the exit: 200 ms of life leave 800 ms to
        // wait.
        loop.advance(799ms);
        EXPECT_EQ(spawnCount(), spawned);
        loop.advance(1ms);
        EXPECT_EQ(spawnCount(), spawned + 1);
        launches.push_back(loop.now());
    }
    for (std::size_t i = 1; i < launches.size(); ++i)
        EXPECT_EQ(launches[i] - launches[i - 1], 1s);
}

TEST_F(Exits, StopOrStartCancelTheLaunchRateWait) {
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stop" : "start");
        auto& s = launched();
        loop.advance(100ms);
        processes.exit(child(), 0);
        loop.runPending();
        const auto spawned = spawnCount();
        if (stop) {
            s.stop();
            EXPECT_EQ(s.state(), SupervisorState::stopped());
        } else {
            s.start();
            probe->answer(false);
            EXPECT_EQ(spawnCount(), spawned + 1);
        }
        loop.advance(5s);
        EXPECT_EQ(spawnCount(), spawned + (stop ? 0 : 1));
        supervisor.reset();
    }
}

TEST_F(Exits, LateExitOfATerminatedChildIsIgnored) {
    auto& s = launched();
    const pid_t old = child();
    processes.process(old).ignoresSigterm = true;
    s.stop(); // SIGKILL after 10 s; stop() lets go of the child before its exit is handled
    s.start();
    probe->answer(false);
    // The old child's exit is delivered here, while the new one runs. Taken for the new server's,
    // it would clear the pid and change the state.
    loop.runPending();
    EXPECT_EQ(s.state(), SupervisorState::starting());
    EXPECT_EQ(spawnCount(), 2u);
    EXPECT_EQ(s.serverPid(), child());
}

TEST_F(Exits, ReleasedSupervisorIgnoresEverythingStillQueued) {
    auto& s = make();
    s.startSupervising();
    probe->answer(false);
    const pid_t server = child();
    processes.process(server).ignoresSigterm = true;
    s.restart();      // a kill job is pending
    loop.advance(3s); // and a health probe
    supervisor.reset();
    probe->answerAll(true);
    processes.exit(server, 1);
    loop.advance(10min);
    EXPECT_EQ(spawnCount(), 1u);
    // The SIGTERM is from restart(). No SIGKILL follows, so the kill job went with the supervisor,
    // and releasing it sends the server nothing.
    EXPECT_EQ(processes.signalsTo(server), std::vector<int>{SIGTERM});
    EXPECT_EQ(loop.pendingCount(), 0u);
}

// The last exit the server made of its own accord is kept, with its time; a stop or a restart
// the launcher asked for leaves it as it was.
TEST_F(Exits, LastExitKeepsTheServersOwnExitsOnly) {
    auto& s = launched();
    EXPECT_EQ(s.lastExit(), std::nullopt);
    loop.advance(5s);
    const auto crashedAt = loop.now();
    processes.exit(child(), 139);
    loop.runPending();
    ASSERT_TRUE(s.lastExit());
    EXPECT_EQ(*s.lastExit(), (ServerExit{139, crashedAt}));
    EXPECT_EQ(s.lastExit()->signalName(), "SIGSEGV");

    loop.advance(2s); // relaunched
    s.restart();
    loop.runPending();
    loop.advance(2s);
    s.stop();
    EXPECT_EQ(*s.lastExit(), (ServerExit{139, crashedAt})) << "restart and stop are ours";

    s.start();
    probe->answer(false);
    loop.advance(1s);
    processes.exit(child(), 0);
    loop.runPending();
    EXPECT_EQ(*s.lastExit(), (ServerExit{0, loop.now()}));
}

TEST(ServerExit, ReadsASignalFromCodesAboveOneHundredTwentyEight) {
    struct Row {
        std::optional<int> code;
        int signal;
        const char* name;
        const char* description;
    };
    // The signal is code - 128 when that number names one: 134 gives 6, SIGABRT. 128 itself would
    // give 0, which is no signal, and 255 gives 127. With no signal, both texts are empty.
    const Row table[] = {
        {139, SIGSEGV, "SIGSEGV", "segmentation fault"},
        {137, SIGKILL, "SIGKILL", "killed"},
        {134, SIGABRT, "SIGABRT", "aborted"},
        {143, SIGTERM, "SIGTERM", "terminated"},
        {0, 0, "", ""},
        {1, 0, "", ""},
        {128, 0, "", ""},
        {255, 0, "", ""}, // beyond every signal: the server's own code
        {std::nullopt, 0, "", ""},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.code.value_or(-1));
        const ServerExit exit{row.code, {}};
        EXPECT_EQ(exit.signal(), row.signal);
        EXPECT_EQ(exit.signalName(), row.name);
        EXPECT_EQ(exit.signalDescription(), row.description);
    }
}

} // namespace
} // namespace nerio
