#pragma once

#include "EventLoop.h"

#include <QObject>
#include <memory>

namespace nerio {

// The event loop of a running QCoreApplication, on the thread that created it.
class QtEventLoop : public EventLoop {
public:
    QtEventLoop();
    ~QtEventLoop() override;

    QtEventLoop(const QtEventLoop&) = delete;
    QtEventLoop& operator=(const QtEventLoop&) = delete;

    WallClock::time_point now() const override;
    MonotonicClock::time_point monotonicNow() const override;
    void post(Task task) override;
    std::unique_ptr<ScheduledJob> runAfter(std::chrono::milliseconds delay, Task task) override;
    std::unique_ptr<ScheduledJob> runEvery(std::chrono::milliseconds interval, Task task) override;
    void runUntil(std::chrono::milliseconds limit, const std::function<bool()>& done) override;

private:
    // Posted tasks are bound to this object, so none runs once the loop object is gone.
    std::unique_ptr<QObject> context_;
};

} // namespace nerio
