#include "LinuxProcesses.h"

#include "PosixSpawner.h"
#include "QtEventLoop.h"
#include "SmallFile.h"
#include "TestFiles.h"

#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace nerio {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;

microseconds wallNow() {
    return std::chrono::duration_cast<microseconds>(WallClock::now().time_since_epoch());
}

TEST(LinuxProcessesTest, ReadsStartTicksFromStatText) {
    const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 4242 19 20 21\n";
    const std::pair<std::string, std::optional<unsigned long long>> cases[] = {
        {"77 (server)" + tail, 4242},
        {"77 (a b) c) (d)" + tail, 4242}, // the name holds spaces and parentheses
        {"77 ()" + tail, 4242},
        {"77 (x) S 1 2 3", std::nullopt},   // cut short
        {"77 server" + tail, std::nullopt}, // no name at all
        {"77 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 -5 19", std::nullopt},
        {"77 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 12ab 19", std::nullopt},
        {"77 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 99999999999999999999999 1",
         std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(LinuxProcesses::startTicksSinceBoot(text), expected) << text;
}

TEST(LinuxProcessesTest, ReadsTheRealUserFromStatusText) {
    const std::pair<std::string, std::optional<uid_t>> cases[] = {
        {"Name:\tserver\nUmask:\t0022\nUid:\t1000\t0\t0\t0\nGid:\t5\t5\t5\t5\n", 1000},
        {"Uid:\t0\t1000\t1000\t1000", 0},           // the first line, and the real id only
        {"Name:\tUid:\\t7\nUid:\t8\t8\t8\t8\n", 8}, // a name is escaped, never a line
        {"Name:\tserver\n", std::nullopt},
        {"Uid:\t\n", std::nullopt},
        {"Uid:\t-1\t0\t0\t0\n", std::nullopt},
        {"Uid:\t12ab\t0\t0\t0\n", std::nullopt},
        {"Uid:\t99999999999\t0\t0\t0\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(LinuxProcesses::realUserId(text), expected) << text;
}

// What the adoption of a recorded server relies on: a process of this user is described with
// the environment it was started with; one of another user is not, even to root.
TEST(LinuxProcessesTest, OwnProcessIsOnlyOneOfThisUser) {
    LinuxProcesses processes;
    PosixSpawner spawner;
    QtEventLoop loop;
    const auto folder = test::testFolder();
    // The shell adds PWD to what it passes on; the sleep must carry exactly what it was given.
    test::writeScript(folder / "wait.sh", "exec env -u PWD sleep 60");
    const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    auto result = spawner.spawn(
        {folder / "wait.sh", folder, {"GREETING=hello world", "NERIO_ADMIN_LAUNCHER=1"}, out},
        [](int) {});
    ::close(out);
    ASSERT_TRUE(result.child) << result.error;
    const pid_t pid = result.child->pid();
    std::optional<RunningProgram> found;
    // Looked at while env runs, the child also carries the PWD the shell added.
    loop.runUntil(30s, [&] {
        found = processes.ownProcess(pid);
        return found && found->environment.size() == 2;
    });
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pid, pid);
    // The boot time behind it is read anew each time, and may be a microsecond off.
    const auto started = processes.startTime(pid);
    ASSERT_TRUE(started);
    EXPECT_LE(std::chrono::abs(found->startTime - *started), 10ms);
    std::sort(found->environment.begin(), found->environment.end());
    EXPECT_EQ(found->environment,
              (std::vector<std::string>{"GREETING=hello world", "NERIO_ADMIN_LAUNCHER=1"}));
    processes.kill(pid, SIGKILL);
    loop.runUntil(30s, [&] { return !result.child->isRunning(); });

    EXPECT_FALSE(processes.ownProcess(0));
    EXPECT_FALSE(processes.ownProcess(-1));
    EXPECT_FALSE(processes.ownProcess(INT_MAX));

    if (::getuid() != 0) {
        if (::kill(1, 0) != 0) { // the system's first process, another user's
            EXPECT_FALSE(processes.ownProcess(1));
        }
        return;
    }
    char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
    char* const env[] = {const_cast<char*>("NERIO_ADMIN_LAUNCHER=1"), nullptr};
    const pid_t nobodys = ::fork();
    ASSERT_GE(nobodys, 0);
    if (nobodys == 0) {
        if (::setuid(65534) == 0)
            ::execve("/bin/sleep", argv, env);
        ::_exit(127);
    }
    // No event tells of the change of user: look every 10 ms.
    const auto isNobodys = [nobodys] {
        const auto status = readSmallFile("/proc/" + std::to_string(nobodys) + "/status", 65536);
        return status && LinuxProcesses::realUserId(*status) == 65534u;
    };
    for (int look = 0; look < 3000 && !isNobodys(); ++look)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(processes.startTime(nobodys));
    EXPECT_EQ(processes.kill(nobodys, 0), 0) << "root may signal it";
    EXPECT_FALSE(processes.ownProcess(nobodys));
    ::kill(nobodys, SIGKILL);
    ::waitpid(nobodys, nullptr, 0);
}

// posix_spawn returns before the new program's stack is set up, and until then the process
// shows no environment: a launcher started at that moment must still see the mark.
TEST(LinuxProcessesTest, ProcessLookedAtAsItIsSpawnedShowsItsEnvironment) {
    LinuxProcesses processes;
    char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
    char* const env[] = {const_cast<char*>("NERIO_ADMIN_LAUNCHER=1"), nullptr};
    for (int round = 0; round < 20; ++round) {
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, env), 0);
        const auto found = processes.ownProcess(pid);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->environment, std::vector<std::string>{"NERIO_ADMIN_LAUNCHER=1"})
            << "round " << round;
    }
}

TEST(LinuxProcessesTest, NoSuchProcessHasNoStartTimeAndCannotBeSignalled) {
    LinuxProcesses processes;
    EXPECT_FALSE(processes.startTime(0));
    EXPECT_FALSE(processes.startTime(-1));
    EXPECT_FALSE(processes.startTime(INT_MAX));
    EXPECT_EQ(processes.kill(INT_MAX, 0), -1);
    EXPECT_EQ(processes.kill(getpid(), 0), 0);
}

TEST(LinuxProcessesTest, StartTimeOfAChildIsWhenItWasSpawned) {
    LinuxProcesses processes;
    PosixSpawner spawner;
    QtEventLoop loop;
    const auto folder = test::testFolder();
    // The shell adds PWD to what it passes on; the sleep must carry exactly what it was given.
    test::writeScript(folder / "wait.sh", "exec env -u PWD sleep 60");
    const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);

    const auto before = wallNow();
    auto result = spawner.spawn({folder / "wait.sh", folder, {}, out}, [](int) {});
    const auto after = wallNow();
    ::close(out);
    ASSERT_TRUE(result.child) << result.error;

    const auto started = processes.startTime(result.child->pid());
    ASSERT_TRUE(started);
    // The kernel counts in ticks of 10 ms; a second here would be a unit slip.
    EXPECT_GE(*started, before - 20ms);
    EXPECT_LE(*started, after + 20ms);

    EXPECT_EQ(processes.kill(result.child->pid(), SIGKILL), 0);
    loop.runUntil(30s, [&] { return !result.child->isRunning(); });
}

TEST(LinuxProcessesTest, StartTimeIsTheSameWhoeverAsksAndWhenever) {
    LinuxProcesses processes;
    const auto first = processes.startTime(getpid());
    ASSERT_TRUE(first);
    EXPECT_LE(*first, wallNow());

    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    const pid_t parent = getpid();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const auto seen = LinuxProcesses().startTime(parent);
        const long long value = seen ? seen->count() : -1;
        const auto written = ::write(pipeFds[1], &value, sizeof value);
        _exit(written == sizeof value ? 0 : 1);
    }
    ::close(pipeFds[1]);
    long long fromOther = 0;
    const auto got = ::read(pipeFds[0], &fromOther, sizeof fromOther);
    ::close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof fromOther));

    const auto again = processes.startTime(getpid());
    ASSERT_TRUE(again);
    EXPECT_LE(std::chrono::abs(*again - *first), 10ms);
    EXPECT_LE(std::chrono::abs(microseconds(fromOther) - *first), 10ms);
}

} // namespace
} // namespace nerio
