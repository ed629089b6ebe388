#include "FailureNotice.h"

#include "SupervisorState.h"

#include <gtest/gtest.h>
#include <vector>

namespace nerio {
namespace {

using Step = FailureNotice::Step;

// When the user hears of a failure: a failed launch at once, a crash series from its third
// crash on; running again or a stop takes the notification down; anything else leaves it.
TEST(FailureNotice, WantedFollowsTheStateAndTheCrashSeries) {
    struct Row {
        SupervisorState state;
        std::int64_t crashCount;
        Step step;
    };
    const std::vector<Row> table = {
        {SupervisorState::failed("the server program wasn't found at /x"), 0, Step::show},
        {SupervisorState::failed("exited with code 1, retrying in 2 s"), 1, Step::keep},
        {SupervisorState::failed("exited with code 1, retrying in 4 s"), 2, Step::keep},
        {SupervisorState::failed("exited with code 1, retrying in 8 s"), 3, Step::show},
        {SupervisorState::failed("exited with code 1, retrying in 60 s"), 9, Step::show},
        {SupervisorState::restarting(), 3, Step::keep},
        {SupervisorState::starting(), 0, Step::keep},
        {SupervisorState::external("Another Nerio Admin already answers at x"), 0, Step::keep},
        {SupervisorState::running(), 0, Step::withdraw},
        {SupervisorState::stopped(), 4, Step::withdraw},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.state.label().toStdString() + ", crashes " +
                     std::to_string(row.crashCount));
        const auto wanted = FailureNotice::wanted(row.state, row.crashCount);
        EXPECT_EQ(wanted.step, row.step);
        if (row.step != Step::show)
            continue;
        EXPECT_EQ(wanted.notice.summary, "Nerio Admin stopped");
        EXPECT_EQ(wanted.notice.body, row.state.message());
        EXPECT_EQ(wanted.notice.actions, QStringList({"show-logs", "Show Logs"}));
    }
}

} // namespace
} // namespace nerio
