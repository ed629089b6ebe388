/*
 * Runs the launcher lock against real files in a temporary home. The fixture gives each test its
 * own home and one lock path. Tests call acquire, compare outcome(), and rely on the lock lasting
 * as long as the object that holds it. Moves, a spawned child, a missing folder, an unusable path
 * and the choice of default path are each checked on their own.
 */
#include "SingleInstanceLock.h"

#include "TempHome.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char** environ;

namespace nerio {
namespace {

using Outcome = SingleInstanceLock::Outcome;

class SingleInstanceLockTest : public ::testing::Test {
protected:
    TempHome home{TempHome::Folders::Made};
    std::filesystem::path file = home.runtimeDir() / "launcher.lock";
};

TEST_F(SingleInstanceLockTest, OnlyOneHolderUntilItLetsGo) {
    // Held in an optional so that the test can destroy the lock object at a chosen point.
    std::optional<SingleInstanceLock> first = SingleInstanceLock::acquire(file);
    ASSERT_EQ(first->outcome(), Outcome::acquired) << first->error();

    // flock conflicts between open files even within one process, like between launchers.
    EXPECT_EQ(SingleInstanceLock::acquire(file).outcome(), Outcome::heldElsewhere);

    // The reset destroys the moved-from object, whose destructor must leave the lock with its new
    // owner.
    SingleInstanceLock moved = std::move(*first);
    first.reset();
    EXPECT_EQ(SingleInstanceLock::acquire(file).outcome(), Outcome::heldElsewhere)
        << "moving the lock must not release it";

    // Move assignment has to let go of the lock held so far: moved now holds other.lock, so the
    // first path is free again.
    moved = SingleInstanceLock::acquire(home.runtimeDir() / "other.lock");
    EXPECT_EQ(SingleInstanceLock::acquire(file).outcome(), Outcome::acquired);
}

TEST_F(SingleInstanceLockTest, AChildProcessDoesNotKeepTheLock) {
    // A server started by the launcher outlives a killed launcher; it must not lock out the
    // next one.
    auto lock = std::make_optional(SingleInstanceLock::acquire(file));
    ASSERT_EQ(lock->outcome(), Outcome::acquired);

    pid_t child = 0;
    char sleepPath[] = "/bin/sleep";
    char seconds[] = "30";
    char* argv[] = {sleepPath, seconds, nullptr};
    // No file actions are passed, so only close-on-exec keeps the child from holding the lock's
    // descriptor for its 30 seconds.
    ASSERT_EQ(::posix_spawn(&child, sleepPath, nullptr, nullptr, argv, environ), 0);

    lock.reset();
    // The child closes its copies during exec, a moment after posix_spawn has returned.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Only heldElsewhere is retried. Any other outcome ends the loop at once, and the check below
    // judges it.
    auto again = SingleInstanceLock::acquire(file);
    while (again.outcome() == Outcome::heldElsewhere && std::chrono::steady_clock::now() < deadline)
        again = SingleInstanceLock::acquire(file);
    EXPECT_EQ(again.outcome(), Outcome::acquired);

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST_F(SingleInstanceLockTest, CreatesAMissingFolderPrivately) {
    const auto nested = home.dataHome() / "nerio-admin-desktop" / "launcher.lock";
    const auto lock = SingleInstanceLock::acquire(nested);
    ASSERT_EQ(lock.outcome(), Outcome::acquired) << lock.error();

    struct stat info {};
    ASSERT_EQ(::stat(nested.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(nested.c_str(), &info), 0);
    // The folder must be exactly 0700, while for the file only the bits of group and others must
    // be clear.
    EXPECT_EQ(info.st_mode & 0077, 0u);
}

TEST_F(SingleInstanceLockTest, AnUnusableLocationIsReportedNotFatal) {
    // A regular file in the place of a folder blocks creation even for root, which missing
    // permissions would not.
    const auto blocker = home.root() / "a-file";
    std::ofstream(blocker) << "not a folder";
    const auto lock = SingleInstanceLock::acquire(blocker / "launcher.lock");
    EXPECT_EQ(lock.outcome(), Outcome::unavailable);
    EXPECT_NE(lock.error().find("a-file"), std::string::npos) << lock.error();
}

TEST_F(SingleInstanceLockTest, LivesInTheRuntimeFolderElseNextToTheRecord) {
    EXPECT_EQ(SingleInstanceLock::defaultFile(),
              home.runtimeDir() / "com.nerio.admin.launcher.lock");

    home.setEnv("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(SingleInstanceLock::defaultFile(),
              home.dataHome() / "nerio-admin-desktop" / "com.nerio.admin.launcher.lock");

    // The XDG rules have a relative path ignored, so this must give the same folder as no
    // variable.
    home.setEnv("XDG_RUNTIME_DIR", "relative/run");
    EXPECT_EQ(SingleInstanceLock::defaultFile().parent_path(),
              home.dataHome() / "nerio-admin-desktop");
}

} // namespace
} // namespace nerio
