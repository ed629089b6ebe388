/*
 * Checks which Qt messages mean that the display is lost, and that stopping a process ends it with
 * SIGTERM or, when it ignores that, with SIGKILL. The second test starts real shell children,
 * waits until each is ready, and reads from its wait status which signal ended it.
 */
#include "SessionEnd.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace nerio {
namespace {

using namespace std::chrono_literals;

// Both endings of the X11 "connection broke" message count, whatever the cause given; a single XCB
// error, a Wayland warning or an empty message does not.
TEST(SessionEndTest, KnowsQtsWordsForALostDisplay) {
    const struct {
        const char* message;
        bool lost;
    } cases[] = {
        {"The X11 connection broke (error 1). Did the X11 server die?", true},
        {"The X11 connection broke: Maximum allowed requested length exceeded (code 4)", true},
        {"The Wayland connection broke. Did the Wayland compositor die?", true},
        {"The Wayland connection experienced a fatal error: Protocol error", true},
        {"QXcbConnection: XCB error: 3 (BadWindow)", false},
        {"qt.qpa.wayland: Wayland does not support QWindow::requestActivate()", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SessionEnd::isDisplayLoss(c.message), c.lost) << c.message;
}

// A child in a process group of its own running `script` in a shell; returns once the script
// has written a line to descriptor 3, that is once its traps are set.
pid_t startChild(const std::string& script) {
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(ready[1], 3);
        ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    char line[8];
    // Also returns when every write end is closed, so a failed fork or exec does not hang the
    // test. The parent's own end must be closed first for that.
    [[maybe_unused]] const auto got = ::read(ready[0], line, sizeof line);
    ::close(ready[0]);
    return pid;
}

// Gives 0 for a normal exit or a failed wait. The child must not have been reaped before, so
// stopProcess has to leave that to the caller.
int signalThatEnded(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFSIGNALED(status))
        return 0;
    return WTERMSIG(status);
}

TEST(SessionEndTest, AServerEndsOnSigtermOrIsKilledAfterTheGrace) {
    // The first shell keeps the default action and dies of SIGTERM; the second ignores it and is
    // still looping when the 300 ms are over.
    const struct {
        const char* script;
        int endedBy;
    } cases[] = {
        {"echo >&3; exec 3>&-; while :; do sleep 0.05; done", SIGTERM},
        {"trap '' TERM; echo >&3; exec 3>&-; while :; do sleep 0.05; done", SIGKILL},
    };
    for (const auto& c : cases) {
        const pid_t pid = startChild(c.script);
        ASSERT_GT(pid, 0);
        SessionEnd::stopProcess(pid, 300ms);
        EXPECT_EQ(signalThatEnded(pid), c.endedBy) << c.script;
    }
}

} // namespace
} // namespace nerio
