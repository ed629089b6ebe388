/*
 * Raises real signals in the test process and checks that QuitSignals hands them to the Qt loop as
 * received(), and that destroying it gives back the default actions. Each signal must be raised
 * while a QuitSignals is alive, as the default action would end the test program.
 */
#include "QuitSignals.h"

#include "ServeUntil.h"

#include <csignal>
#include <gtest/gtest.h>
#include <vector>

namespace nerio {
namespace {

TEST(QuitSignalsTest, EachQuitSignalReachesTheLoop) {
    QuitSignals quitSignals;
    ASSERT_TRUE(quitSignals.isActive());
    std::vector<int> received;
    QObject::connect(&quitSignals, &QuitSignals::received,
                     [&](int signal) { received.push_back(signal); });

    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        received.clear();
        ASSERT_EQ(::raise(signal), 0);
        ASSERT_TRUE(test::serveUntil([&] { return !received.empty(); })) << signal;
        EXPECT_EQ(received, std::vector<int>{signal});
    }
}

// The loop does not run between the raises, so signals may merge or drop; only that at least one
// arrives is required, not how many.
TEST(QuitSignalsTest, AFloodNeitherBlocksNorIsLost) {
    QuitSignals quitSignals;
    int count = 0;
    QObject::connect(&quitSignals, &QuitSignals::received, [&](int) { ++count; });

    // Far more than the pipe holds: the handler must drop, not block inside the signal.
    for (int i = 0; i < 10000; ++i)
        ::raise(SIGHUP);
    EXPECT_TRUE(test::serveUntil([&] { return count > 0; }));
}

TEST(QuitSignalsTest, NothingIsBlockedAndDefaultsComeBack) {
    {
        QuitSignals quitSignals;
        // A blocked signal would stay blocked in every child the launcher starts.
        sigset_t mask;
        // With a null set nothing changes; the call only reads the current mask.
        ASSERT_EQ(::sigprocmask(SIG_BLOCK, nullptr, &mask), 0);
        for (const int signal : {SIGTERM, SIGINT, SIGHUP})
            EXPECT_FALSE(sigismember(&mask, signal)) << signal;
    }
    // The object is gone by now, so this reads what its destructor left behind.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction action {};
        ASSERT_EQ(::sigaction(signal, nullptr, &action), 0);
        EXPECT_EQ(action.sa_handler, SIG_DFL) << signal;
    }
}

} // namespace
} // namespace nerio
