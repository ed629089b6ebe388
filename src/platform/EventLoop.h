#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace nerio {

using WallClock = std::chrono::system_clock;
// Never steps, whatever the system's time does: durations are measured on it.
using MonotonicClock = std::chrono::steady_clock;

// A pending delayed job or repeating timer. Cancelling is idempotent; destroying the handle
// cancels as well, so a job never outlives the object that keeps its handle.
class ScheduledJob {
public:
    virtual ~ScheduledJob() = default;
    virtual void cancel() = 0;
};

// The main thread's event loop as the supervisor sees it. Everything here runs tasks on the
// main thread; the real loop is Qt's, tests drive a virtual clock.
class EventLoop {
public:
    using Task = std::function<void()>;

    virtual ~EventLoop() = default;

    // Wall-clock time, for times people read.
    virtual WallClock::time_point now() const = 0;
    // Monotonic time, for durations: a clock step of the system does not move it.
    virtual MonotonicClock::time_point monotonicNow() const = 0;

    // Queues a task to run on the main thread after the current step.
    virtual void post(Task task) = 0;

    // Runs the task once, after the delay.
    [[nodiscard]] virtual std::unique_ptr<ScheduledJob> runAfter(std::chrono::milliseconds delay,
                                                                 Task task) = 0;

    // Runs the task every interval; the first run is one interval from now.
    [[nodiscard]] virtual std::unique_ptr<ScheduledJob> runEvery(std::chrono::milliseconds interval,
                                                                 Task task) = 0;

    // Serves the loop (timers, posted tasks, I/O) until `done` returns true or `limit` has
    // passed. `done` is tested before waiting and after every event handled, so the wait ends
    // the moment the condition turns true.
    virtual void runUntil(std::chrono::milliseconds limit, const std::function<bool()>& done) = 0;
};

} // namespace nerio
