/*
 * Checks the order, timing and lifetime of work given to QtEventLoop: posted tasks, delayed and
 * repeating jobs, and nested waits. Callbacks set local flags or counters, and runUntil serves the
 * loop until they show the expected state. To prove that something did not run, a test waits for a
 * later marker by which time it would have run.
 */
#include "QtEventLoop.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace nerio {
namespace {

using namespace std::chrono_literals;

// An upper bound only; a wait ends as soon as its condition holds.
constexpr auto patience = 30s;

TEST(QtEventLoopTest, NowIsTheWallClock) {
    QtEventLoop loop;
    const auto before = WallClock::now();
    const auto now = loop.now();
    EXPECT_LE(before, now);
    EXPECT_LE(now, WallClock::now());
}

TEST(QtEventLoopTest, PostedTasksRunLaterInOrder) {
    QtEventLoop loop;
    std::string trace;
    loop.post([&] { trace += 'a'; });
    loop.post([&] { trace += 'b'; });
    // post() must queue the task, never call it on the spot.
    EXPECT_EQ(trace, "");
    loop.runUntil(patience, [&] { return trace.size() == 2; });
    EXPECT_EQ(trace, "ab");
}

TEST(QtEventLoopTest, PostedTaskOfADestroyedLoopNeverRuns) {
    bool ran = false;
    {
        QtEventLoop gone;
        gone.post([&] { ran = true; });
    }
    QtEventLoop loop;
    bool marker = false;
    // Queued after the stale task, so had that one survived, it would have had its turn before the
    // marker.
    loop.post([&] { marker = true; });
    loop.runUntil(patience, [&] { return marker; });
    EXPECT_TRUE(marker);
    EXPECT_FALSE(ran);
}

TEST(QtEventLoopTest, DelayedJobRunsOnceAndRepeatingJobRepeats) {
    QtEventLoop loop;
    int once = 0;
    int repeated = 0;
    // The handles are kept in variables because dropping one cancels its job.
    auto single = loop.runAfter(1ms, [&] { ++once; });
    auto repeating = loop.runEvery(1ms, [&] { ++repeated; });
    // Five repeats give the single job ample time to run a second time, if it wrongly could.
    loop.runUntil(patience, [&] { return repeated >= 5; });
    EXPECT_EQ(once, 1);
    EXPECT_GE(repeated, 5);
}

// Its own clock, apart from Qt's timers: a delayed job is never early, and no delay means at once.
TEST(QtEventLoopTest, DelayedJobNeverRunsBeforeItsTime) {
    QtEventLoop loop;
    for (const auto delay : {0ms, 1ms, 25ms}) {
        // Taken before the job is scheduled, so the measured span can only be longer than the real
        // delay, and no tolerance is needed.
        const auto scheduled = std::chrono::steady_clock::now();
        std::optional<std::chrono::steady_clock::time_point> ran;
        auto job = loop.runAfter(delay, [&] { ran = std::chrono::steady_clock::now(); });
        loop.runUntil(patience, [&] { return ran.has_value(); });
        ASSERT_TRUE(ran) << delay.count() << " ms";
        EXPECT_GE(*ran - scheduled, delay) << delay.count() << " ms";
    }
}

TEST(QtEventLoopTest, CancelledOrDroppedJobsNeverRun) {
    QtEventLoop loop;
    bool cancelledRan = false;
    bool droppedRan = false;
    bool repeatRan = false;
    auto cancelled = loop.runAfter(1ms, [&] { cancelledRan = true; });
    cancelled->cancel();
    cancelled->cancel(); // a second cancel does nothing
    // Destroying the handle cancels the job just as cancel() does.
    loop.runAfter(1ms, [&] { droppedRan = true; }).reset();
    auto repeat = loop.runEvery(1ms, [&] { repeatRan = true; });
    repeat->cancel();

    bool later = false;
    // 20 ms lies well behind the 1 ms jobs, so any still active would have run by then.
    auto marker = loop.runAfter(20ms, [&] { later = true; });
    loop.runUntil(patience, [&] { return later; });
    EXPECT_TRUE(later);
    EXPECT_FALSE(cancelledRan);
    EXPECT_FALSE(droppedRan);
    EXPECT_FALSE(repeatRan);
}

TEST(QtEventLoopTest, JobMayDestroyItsOwnHandle) {
    QtEventLoop loop;
    int runs = 0;
    std::unique_ptr<ScheduledJob> repeating;
    std::unique_ptr<ScheduledJob> single;
    // The callback destroys its own job while running. That must also end the repeats: about
    // thirty more would fit before the 30 ms marker, yet runs has to stay at 1.
    repeating = loop.runEvery(1ms, [&] {
        ++runs;
        repeating.reset();
    });
    bool singleRan = false;
    single = loop.runAfter(1ms, [&] {
        single.reset();
        // Written after the reset, so the callback's captures must outlive the handle.
        singleRan = true;
    });
    bool later = false;
    auto marker = loop.runAfter(30ms, [&] { later = true; });
    loop.runUntil(patience, [&] { return later && singleRan; });
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(singleRan);
    EXPECT_FALSE(repeating);
    EXPECT_FALSE(single);
}

TEST(QtEventLoopTest, RunUntilChecksBeforeWaiting) {
    QtEventLoop loop;
    bool ran = false;
    loop.post([&] { ran = true; });
    int checks = 0;
    // True at the first check, so runUntil has to return without serving the posted task.
    loop.runUntil(patience, [&] { return ++checks > 0; });
    EXPECT_EQ(checks, 1);
    EXPECT_FALSE(ran);
    // Lets the waiting task run while the flag it refers to still exists.
    loop.runUntil(patience, [&] { return ran; });
}

TEST(QtEventLoopTest, RunUntilStopsAtItsLimitWhenNothingHappens) {
    QtEventLoop loop;
    const auto start = std::chrono::steady_clock::now();
    int checks = 0;
    loop.runUntil(20ms, [&] {
        ++checks;
        return false;
    });
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
    // One check comes before any waiting, and at least one more must follow it.
    EXPECT_GE(checks, 2);
}

TEST(QtEventLoopTest, RunUntilServesTimersAndNestsInsideATask) {
    QtEventLoop loop;
    bool inner = false;
    bool outer = false;
    auto job = loop.runAfter(1ms, [&] {
        // A task that waits in slices, as a stop does, still lets other timers run.
        auto nested = loop.runAfter(1ms, [&] { inner = true; });
        // Runs the same loop again from inside one of its callbacks; the inner timer must fire
        // although the outer one has not returned.
        loop.runUntil(patience, [&] { return inner; });
        outer = true;
    });
    loop.runUntil(patience, [&] { return outer; });
    EXPECT_TRUE(inner);
    EXPECT_TRUE(outer);
}

} // namespace
} // namespace nerio
