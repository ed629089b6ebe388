/*
 * Pins down the texts and the equality of SupervisorState, building values through its factory
 * functions and comparing them with fixed expectations.
 */
#include "SupervisorState.h"

#include <gtest/gtest.h>

namespace nerio {
namespace {

// One state with the label shown to the user and the short name of its case, which leaves the
// message out.
struct LabelCase {
    SupervisorState state;
    const char* label;
    const char* name;
};

// An empty message means none: failed("") reads like stopped, and external("") falls back to a
// standard sentence. A single space counts as a message, hence two spaces after the colon. An
// external message replaces the label, while a failed one is appended.
TEST(SupervisorState, LabelsAndNames) {
    const LabelCase cases[] = {
        {SupervisorState::stopped(), "Nerio Admin stopped", "stopped"},
        {SupervisorState::starting(), "Nerio Admin starting...", "starting"},
        {SupervisorState::running(), "Nerio Admin running", "running"},
        {SupervisorState::restarting(), "Nerio Admin restarting...", "restarting"},
        {SupervisorState::failed(""), "Nerio Admin stopped", "failed"},
        {SupervisorState::failed("x"), "Nerio Admin stopped: x", "failed"},
        {SupervisorState::failed(" "), "Nerio Admin stopped:  ", "failed"},
        {SupervisorState::external(""), "Another Nerio Admin is already running", "external"},
        {SupervisorState::external("Another Nerio Admin already answers at http://localhost:1/"),
         "Another Nerio Admin already answers at http://localhost:1/", "external"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.state.label(), QString::fromUtf8(c.label)) << c.label;
        EXPECT_EQ(c.state.name(), QString::fromUtf8(c.name)) << c.label;
    }
}

// States that share a label, such as failed("") and stopped, must still differ, as must different
// cases with the same message.
TEST(SupervisorState, EqualityComparesCaseAndMessage) {
    EXPECT_EQ(SupervisorState::stopped(), SupervisorState::stopped());
    EXPECT_EQ(SupervisorState::failed("a"), SupervisorState::failed("a"));
    EXPECT_NE(SupervisorState::failed("a"), SupervisorState::failed("b"));
    EXPECT_NE(SupervisorState::failed("a"), SupervisorState::external("a"));
    EXPECT_NE(SupervisorState::failed(""), SupervisorState::stopped());
    EXPECT_NE(SupervisorState::starting(), SupervisorState::restarting());
}

} // namespace
} // namespace nerio
