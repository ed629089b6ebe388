/*
 * Waits for a condition while Qt events are served, and delivers events that are already pending.
 */
#include "EventWait.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace nerio::test {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    if (done()) {
        return true;
    }
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // aboutToBlock comes when the dispatcher has nothing left to handle, so done() is checked
    // after each batch of events without polling.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     &loop, [&] {
                         if (done()) {
                             loop.quit();
                         }
                     });
    deadline.start(limit);
    loop.exec();
    // Asked again, since the loop also ends at the deadline.
    return done();
}

void flushPostedEvents() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace nerio::test
