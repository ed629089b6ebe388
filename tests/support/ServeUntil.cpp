/*
 * Alternates between testing a condition and processing Qt events until it holds or time runs out.
 */
#include "ServeUntil.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

namespace nerio::test {

bool serveUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // Tested again, so a condition met in the last round still counts.
    return done();
}

} // namespace nerio::test
