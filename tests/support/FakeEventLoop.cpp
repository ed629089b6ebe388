/*
 * Keeps tasks in a map ordered by due time and then by a growing sequence number, and moves a
 * virtual clock forward to each task it runs. Posted tasks and both kinds of timer are queued by
 * schedule, and both ways of letting time pass, advance and runUntil, take them off through
 * runNext. A queued entry is shared with its job handle, so cancelling only marks it and runNext
 * discards it later.
 */
#include "FakeEventLoop.h"

#include <algorithm>

namespace nerio {

class FakeEventLoop::Job : public ScheduledJob {
public:
    explicit Job(std::weak_ptr<Entry> entry)
        : entry_(std::move(entry)) {}
    // Dropping the handle cancels the timer, so the caller must keep it as long as the task should
    // run. Once the entry is gone the weak pointer yields nothing and this does nothing.
    ~Job() override { cancel(); }
    void cancel() override {
        if (auto entry = entry_.lock())
            entry->cancelled = true;
    }

private:
    std::weak_ptr<Entry> entry_;
};

std::shared_ptr<FakeEventLoop::Entry> FakeEventLoop::schedule(WallClock::time_point due, Task task,
                                                              WallClock::duration interval) {
    auto entry = std::make_shared<Entry>(Entry{std::move(task), interval, false});
    queue_.emplace(Key{due, sequence_++}, entry);
    return entry;
}

void FakeEventLoop::post(Task task) {
    schedule(now_, std::move(task), {});
}

std::unique_ptr<ScheduledJob> FakeEventLoop::runAfter(std::chrono::milliseconds delay, Task task) {
    return std::make_unique<Job>(schedule(now_ + delay, std::move(task), {}));
}

std::unique_ptr<ScheduledJob> FakeEventLoop::runEvery(std::chrono::milliseconds interval,
                                                      Task task) {
    // A zero interval becomes 1 ms: zero marks a one-off task in runNext, and a timer that never
    // moved on in time would keep advance from ending.
    const WallClock::duration period =
        std::max<WallClock::duration>(interval, std::chrono::milliseconds(1));
    return std::make_unique<Job>(schedule(now_ + period, std::move(task), period));
}

bool FakeEventLoop::runNext(WallClock::time_point limit) {
    while (!queue_.empty()) {
        auto first = queue_.begin();
        if (first->first.first > limit)
            return false;
        const WallClock::time_point due = first->first.first;
        std::shared_ptr<Entry> entry = std::move(first->second);
        queue_.erase(first);
        if (entry->cancelled)
            continue;
        now_ = std::max(now_, due);
        // Queued again before the task runs, so its own handle can still cancel the next round.
        // Counting from the due time avoids drift: due at 10 with interval 5 gives 15, even if the
        // task waits until 12.
        if (entry->interval != WallClock::duration::zero())
            queue_.emplace(Key{due + entry->interval, sequence_++}, entry);
        // A copy, so that a task may cancel or replace its own job while it runs.
        const Task task = entry->task;
        task();
        return true;
    }
    return false;
}

void FakeEventLoop::advance(WallClock::duration duration) {
    const auto end = now_ + duration;
    while (runNext(end)) {
    }
    // A task may itself have waited past the end, and the clock must not go back.
    now_ = std::max(now_, end);
}

void FakeEventLoop::runUntil(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto start = now_;
    const auto end = now_ + limit;
    deepestWait_ = std::max(deepestWait_, ++waitDepth_);
    while (!done()) {
        if (!runNext(end)) {
            // Time ran out with nothing left to run, so the whole limit counts as waited.
            now_ = std::max(now_, end);
            break;
        }
    }
    waited_ += now_ - start;
    --waitDepth_;
}

std::size_t FakeEventLoop::pendingCount() const {
    return static_cast<std::size_t>(std::count_if(
        queue_.begin(), queue_.end(), [](const auto& item) { return !item.second->cancelled; }));
}

} // namespace nerio
