#pragma once

#include "EventLoop.h"

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

namespace nerio {

// An event loop on virtual time. Time moves only when the test advances it (or when code
// under test waits in runUntil); due tasks run in due-time order, equal times in the order
// they were scheduled, and posted tasks count as due at once. The wall clock moves with it,
// and also where the test steps it, as the system's time may step; monotonic time never does.
class FakeEventLoop : public EventLoop {
public:
    // 2024-01-01 00:00:00 UTC, so that times in tests read plainly.
    static constexpr WallClock::time_point epoch{std::chrono::seconds(1704067200)};

    explicit FakeEventLoop(WallClock::time_point start = epoch)
        : now_(start) {}

    WallClock::time_point now() const override { return now_ + wallStep_; }
    MonotonicClock::time_point monotonicNow() const override {
        return MonotonicClock::time_point(
            std::chrono::duration_cast<MonotonicClock::duration>(now_ - epoch));
    }
    void post(Task task) override;
    std::unique_ptr<ScheduledJob> runAfter(std::chrono::milliseconds delay, Task task) override;
    std::unique_ptr<ScheduledJob> runEvery(std::chrono::milliseconds interval, Task task) override;
    void runUntil(std::chrono::milliseconds limit, const std::function<bool()>& done) override;

    // Runs every task that falls due within `duration`, then sets the clock to its end.
    void advance(WallClock::duration duration);
    // Runs the tasks that are due now, including those they post.
    void runPending() { advance(WallClock::duration::zero()); }
    // Steps the wall clock, as the system's time may step: nothing runs, no timer's due time
    // and no monotonic time moves.
    void stepWallClock(WallClock::duration step) { wallStep_ += step; }

    // Tasks and timers not yet run or cancelled.
    std::size_t pendingCount() const;
    // How long runUntil() was waited in, in all.
    WallClock::duration waited() const { return waited_; }
    // The most runUntil() calls that were ever under way at once, one inside another.
    int deepestWait() const { return deepestWait_; }

private:
    struct Entry {
        Task task;
        WallClock::duration interval{}; // zero for one-off tasks
        bool cancelled = false;
    };
    using Key = std::pair<WallClock::time_point, std::uint64_t>;

    class Job;
    std::shared_ptr<Entry> schedule(WallClock::time_point due, Task task,
                                    WallClock::duration interval);
    // Runs the earliest task due no later than `limit`; false when there is none.
    bool runNext(WallClock::time_point limit);

    // Virtual time: timers fall due on it, and monotonic time is read from it.
    WallClock::time_point now_;
    WallClock::duration wallStep_{};
    std::uint64_t sequence_ = 0;
    std::map<Key, std::shared_ptr<Entry>> queue_;
    WallClock::duration waited_{};
    int waitDepth_ = 0;
    int deepestWait_ = 0;
};

} // namespace nerio
