// The supervisor trims its server's log at the health ticks.
#include "LogFolders.h"
#include "SupervisorFixture.h"

#include <chrono>
#include <thread>

namespace nerio {
namespace {

using namespace std::chrono_literals;
using test_logs::canCollapse;
using test_logs::numberedLines;
using test_logs::readAll;

// The supervisor trims at its health ticks, on its own thread; the tick returns at once.
class HealthTickTrims : public SupervisorFixture {};

TEST_F(HealthTickTrims, TheLogOfARunningServer) {
    if (!canCollapse(home.root()))
        GTEST_SKIP() << "the test folder cannot collapse files";
    logLimit = 64 * 1024;
    make().startSupervising();
    probe->answer(false); // nothing answers: a launch
    const std::string output = readAll(logFile()) + numberedLines(1, 2000);
    writeFile(logFile(), output);

    loop.advance(3s);
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!std::filesystem::exists(logFolder() / "server.1.log") &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms); // renamed last: once it is there, the trim is done

    const std::string first = readAll(logFolder() / "server.1.log");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first + readAll(logFile()), output);
    EXPECT_LT(std::filesystem::file_size(logFile()), logLimit);
}

TEST_F(HealthTickTrims, ALaunchWaitsForTheTrimUnderWay) {
    if (!canCollapse(home.root()))
        GTEST_SKIP() << "the test folder cannot collapse files";
    logLimit = 1024 * 1024;
    make().startSupervising();
    probe->answer(false);
    const std::string output = readAll(logFile()) + numberedLines(1, 100000); // 8 MB
    writeFile(logFile(), output);

    loop.advance(3s); // the trim starts
    processes.exit(child(), 0);
    loop.runPending(); // a clean exit relaunches at once, rotating first
    ASSERT_EQ(spawnCount(), 2u);

    // The trim went first; the rotation then found a log within the limit and kept it.
    const std::string kept = readAll(logFolder() / "server.1.log") + readAll(logFile());
    EXPECT_FALSE(readAll(logFolder() / "server.1.log").empty());
    ASSERT_TRUE(kept.starts_with(output)) << "lost or doubled output";
    EXPECT_TRUE(kept.substr(output.size()).starts_with("\n=== Nerio Admin launcher"));
}

} // namespace
} // namespace nerio
