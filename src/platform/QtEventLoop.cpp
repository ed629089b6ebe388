#include "QtEventLoop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>

namespace nerio {
namespace {

class TimerJob : public ScheduledJob {
public:
    TimerJob(std::chrono::milliseconds interval, bool repeating, EventLoop::Task task) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setSingleShot(!repeating);
        // Qt keeps the slot alive while it runs, so the task may destroy this job.
        QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(task));
        timer_.start(interval);
    }

    void cancel() override { timer_.stop(); }

private:
    QTimer timer_;
};

} // namespace

QtEventLoop::QtEventLoop()
    : context_(std::make_unique<QObject>()) {}

QtEventLoop::~QtEventLoop() = default;

WallClock::time_point QtEventLoop::now() const {
    return WallClock::now();
}

void QtEventLoop::post(Task task) {
    QMetaObject::invokeMethod(context_.get(), std::move(task), Qt::QueuedConnection);
}

std::unique_ptr<ScheduledJob> QtEventLoop::runAfter(std::chrono::milliseconds delay, Task task) {
    return std::make_unique<TimerJob>(delay, false, std::move(task));
}

std::unique_ptr<ScheduledJob> QtEventLoop::runEvery(std::chrono::milliseconds interval, Task task) {
    return std::make_unique<TimerJob>(interval, true, std::move(task));
}

void QtEventLoop::runUntil(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    if (done() || limit <= std::chrono::milliseconds::zero() ||
        QCoreApplication::instance() == nullptr)
        return;

    const QDeadlineTimer deadline(limit, Qt::PreciseTimer);
    // Without a timer of our own, a loop with nothing else to do would sleep past the limit.
    QTimer wake;
    wake.setTimerType(Qt::PreciseTimer);
    wake.setSingleShot(true);

    while (!done() && !deadline.hasExpired()) {
        if (!wake.isActive()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
            wake.start(std::max(left, std::chrono::milliseconds(1)));
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

} // namespace nerio
