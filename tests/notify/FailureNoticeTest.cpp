#include "FailureNotice.h"

#include "SupervisorState.h"

#include <gtest/gtest.h>
#include <vector>

namespace nerio {
namespace {

using Step = FailureNotice::Step;
using Urgency = DesktopNotifications::Urgency;

SupervisorState crashed(int code, int delay) {
    return SupervisorState::failed(
        QStringLiteral("exited with code %1, retrying in %2 s").arg(code).arg(delay));
}

ServerExit exitWith(int code) {
    return ServerExit{code, WallClock::time_point{}};
}

// When the user hears of a failure and in which words: a failed launch at once, with its
// reason; a crash series from its third crash on, with the last exit's code and signal and no
// countdown; running again or a stop takes the notification down; anything else leaves it.
TEST(FailureNotice, WantedFollowsTheStateAndTheCrashSeries) {
    struct Row {
        SupervisorState state;
        std::int64_t crashCount;
        std::optional<ServerExit> lastExit;
        Step step;
        const char* summary = "";
        const char* body = "";
    };
    const char* const notStarted = "Nerio Admin server could not start";
    const char* const crashedSummary = "Nerio Admin server crashed";
    const std::vector<Row> table = {
        {SupervisorState::failed("the server program wasn't found at /x"), 0, std::nullopt,
         Step::show, notStarted, "The server program wasn't found at /x"},
        // A launch that fails during a crash series is still a launch that failed.
        {SupervisorState::failed("Permission denied"), 2, exitWith(1), Step::show, notStarted,
         "Permission denied"},
        {crashed(1, 2), 1, exitWith(1), Step::keep},
        {crashed(1, 4), 2, exitWith(1), Step::keep},
        {crashed(1, 8), 3, exitWith(1), Step::show, crashedSummary,
         "It has crashed 3 times in a row, the last time with exit code 1. It will be restarted "
         "automatically."},
        {crashed(139, 60), 9, exitWith(139), Step::show, crashedSummary,
         "It has crashed 9 times in a row, the last time with exit code 139 (segmentation "
         "fault, signal 11). It will be restarted automatically."},
        {crashed(137, 16), 4, exitWith(137), Step::show, crashedSummary,
         "It has crashed 4 times in a row, the last time with exit code 137 (killed, signal 9). "
         "It will be restarted automatically."},
        {SupervisorState::restarting(), 3, exitWith(1), Step::keep},
        {SupervisorState::starting(), 0, std::nullopt, Step::keep},
        {SupervisorState::external("Another Nerio Admin already answers at x"), 0, std::nullopt,
         Step::keep},
        {SupervisorState::running(), 0, std::nullopt, Step::withdraw},
        {SupervisorState::stopped(), 4, exitWith(1), Step::withdraw},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.state.label().toStdString() + ", crashes " +
                     std::to_string(row.crashCount));
        const auto wanted = FailureNotice::wanted(row.state, row.crashCount, row.lastExit);
        EXPECT_EQ(wanted.step, row.step);
        if (row.step != Step::show)
            continue;
        EXPECT_EQ(wanted.notice.summary, row.summary);
        EXPECT_EQ(wanted.notice.body, row.body);
        EXPECT_FALSE(wanted.notice.body.contains("retrying"));
        EXPECT_EQ(wanted.notice.urgency, Urgency::critical);
        EXPECT_EQ(wanted.notice.actions, QStringList({"show-logs", "Show Logs"}));
    }
}

// Without a tray, a first launch that failed is told in one notice that also says where the
// launcher is; the separate notice waits until the launch is decided.
TEST(FailureNotice, BackgroundNoteWaitsForTheFirstLaunch) {
    using Note = FailureNotice::BackgroundNote;
    struct Row {
        SupervisorState state;
        pid_t serverPid;
        Note note;
    };
    const std::vector<Row> table = {
        {SupervisorState::stopped(), 0, Note::separate},
        {SupervisorState::starting(), 0, Note::pending},
        {SupervisorState::restarting(), 0, Note::pending},
        {SupervisorState::starting(), 4242, Note::separate},
        {SupervisorState::running(), 4242, Note::separate},
        {SupervisorState::external("Another Nerio Admin already answers at x"), 0, Note::separate},
        {SupervisorState::failed("the server program wasn't found at /x"), 0,
         Note::inFailureNotice},
        {crashed(1, 2), 0, Note::separate},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.state.label().toStdString());
        EXPECT_EQ(FailureNotice::backgroundNote(row.state, row.serverPid), row.note);
    }

    const auto failure = SupervisorState::failed("the server program wasn't found at /x");
    const auto alone = FailureNotice::wanted(failure, 0, std::nullopt);
    const auto both = FailureNotice::wanted(failure, 0, std::nullopt, true);
    EXPECT_EQ(both.notice.summary, alone.notice.summary);
    EXPECT_TRUE(both.notice.body.startsWith(alone.notice.body + "\n\n"));
    EXPECT_TRUE(both.notice.body.contains("in the background"));
    EXPECT_TRUE(both.notice.body.contains("nerio-admin-ctl"));
}

} // namespace
} // namespace nerio
