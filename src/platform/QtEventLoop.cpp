#include "QtEventLoop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>
#include <utility>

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

// A single run on a timerfd: Qt rounds the wait for its own timers up to the next whole
// millisecond, and a relaunch after its back-off should not wait for that.
class DeadlineJob : public ScheduledJob {
public:
    // Null when no timerfd can be had; a QTimer then serves.
    static std::unique_ptr<ScheduledJob> make(std::chrono::milliseconds delay,
                                              EventLoop::Task& task) {
        const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fd < 0)
            return nullptr;
        // An all-zero time would disarm the timer rather than fire it at once.
        const auto wait = std::max<std::chrono::nanoseconds>(delay, std::chrono::nanoseconds(1));
        itimerspec when{};
        when.it_value.tv_sec = static_cast<time_t>(wait.count() / 1'000'000'000);
        when.it_value.tv_nsec = static_cast<long>(wait.count() % 1'000'000'000);
        if (::timerfd_settime(fd, 0, &when, nullptr) != 0) {
            ::close(fd);
            return nullptr;
        }
        return std::unique_ptr<ScheduledJob>(new DeadlineJob(fd, std::move(task)));
    }

    ~DeadlineJob() override {
        notifier_.reset();
        ::close(fd_);
    }

    DeadlineJob(const DeadlineJob&) = delete;
    DeadlineJob& operator=(const DeadlineJob&) = delete;

    void cancel() override {
        notifier_->setEnabled(false);
        task_ = nullptr;
    }

private:
    DeadlineJob(int fd, EventLoop::Task task)
        : fd_(fd)
        , task_(std::move(task))
        , notifier_(std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read)) {
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
            std::uint64_t expirations = 0;
            if (::read(fd_, &expirations, sizeof expirations) != sizeof expirations)
                return;
            notifier_->setEnabled(false);
            // Held here, so that the task may destroy this job while it runs.
            const EventLoop::Task due = std::exchange(task_, nullptr);
            if (due)
                due();
        });
    }

    int fd_;
    EventLoop::Task task_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace

QtEventLoop::QtEventLoop()
    : context_(std::make_unique<QObject>()) {}

QtEventLoop::~QtEventLoop() = default;

WallClock::time_point QtEventLoop::now() const {
    return WallClock::now();
}

MonotonicClock::time_point QtEventLoop::monotonicNow() const {
    return MonotonicClock::now();
}

void QtEventLoop::post(Task task) {
    QMetaObject::invokeMethod(context_.get(), std::move(task), Qt::QueuedConnection);
}

std::unique_ptr<ScheduledJob> QtEventLoop::runAfter(std::chrono::milliseconds delay, Task task) {
    if (auto job = DeadlineJob::make(delay, task))
        return job;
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
