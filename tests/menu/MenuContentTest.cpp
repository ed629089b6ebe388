/*
 * Checks the entry list that MenuContent::entries makes from a version, a state case, a label and
 * two flags, as plain values with no widget involved. One test compares a complete list with
 * entries built by the helpers, one goes through states and flags reading entries by index, and
 * one pins the control block's titles. The indexes rest on the order the first test spells out, so
 * an entry put in or moved there shifts them in the other two.
 */
#include "MenuContent.h"

#include <gtest/gtest.h>
#include <vector>

namespace nerio {
namespace {

using Case = SupervisorState::Case;
using Kind = MenuEntry::Kind;

// Information lines are expected disabled, unchecked, and with an empty shortcut and a
// value-initialised command, since the list comparison covers those fields too.
MenuEntry info(const char* title) {
    return {Kind::information, title, false, false, {}, {}};
}
// Equals the model's separators only as long as a default MenuEntry has the separator kind.
MenuEntry separator() {
    return {};
}
MenuEntry command(const char* title, MenuCommand which, bool enabled = true,
                  QKeySequence keys = {}) {
    return {Kind::command, title, enabled, false, keys, which};
}

TEST(MenuContent, ShowsEveryEntryInOrder) {
    const auto entries = MenuContent::entries({QStringLiteral("1.4.2"), Case::running,
                                               QStringLiteral("Nerio Admin running"), true, true});

    const std::vector<MenuEntry> expected = {
        info("Nerio Admin 1.4.2"),
        info("Nerio Admin running"),
        separator(),
        command("Open Nerio Admin", MenuCommand::openMainApp, true,
                QKeySequence(Qt::CTRL | Qt::Key_O)),
        command("Open in Browser", MenuCommand::openInBrowser),
        separator(),
        command("Restart Server", MenuCommand::restartServer),
        command("Stop Server", MenuCommand::stopServer),
        separator(),
        command("Show Logs", MenuCommand::showLogs),
        command("Open Config Folder", MenuCommand::showConfigFolder),
        {Kind::checkItem, "Start at Login", true, true, {}, MenuCommand::toggleStartAtLogin},
        separator(),
        command("Quit Nerio Admin", MenuCommand::quit, true, QKeySequence(Qt::CTRL | Qt::Key_Q)),
    };
    EXPECT_EQ(entries, expected);
    // PortableText spells shortcuts the same on every platform, so the literal holds everywhere.
    EXPECT_EQ(entries[3].shortcut.toString(QKeySequence::PortableText), "Ctrl+O");
    EXPECT_EQ(entries[13].shortcut.toString(QKeySequence::PortableText), "Ctrl+Q");
}

// The label goes in as input and is expected back unchanged as entry 1; the block lists commands
// in menu order.
struct StateCase {
    Case state;
    const char* label;
    std::vector<MenuCommand> block;
};

const std::vector<MenuCommand> stopBlock = {MenuCommand::restartServer, MenuCommand::stopServer};
const std::vector<MenuCommand> startBlock = {MenuCommand::startServer};

// The control block follows the state's case alone, "Open in Browser" follows `reachable` alone.
TEST(MenuContent, BlockFollowsStateAndBrowserFollowsReachable) {
    // Failed and external come twice with different labels, to show that the wording has no effect
    // on the block.
    const std::vector<StateCase> cases = {
        {Case::starting, "Nerio Admin starting...", stopBlock},
        {Case::running, "Nerio Admin running", stopBlock},
        {Case::restarting, "Nerio Admin restarting...", stopBlock},
        {Case::stopped, "Nerio Admin stopped", startBlock},
        {Case::failed, "Nerio Admin stopped", startBlock},
        {Case::failed, "Nerio Admin stopped: exited with code 1, retrying in 2 s", startBlock},
        {Case::external, "Another Nerio Admin is already running", startBlock},
        {Case::external, "Something answers at http://localhost:5010/", startBlock},
    };
    for (const StateCase& row : cases) {
        for (const bool reachable : {false, true}) {
            for (const bool startAtLogin : {false, true}) {
                SCOPED_TRACE(testing::Message() << row.label << " reachable=" << reachable
                                                << " startAtLogin=" << startAtLogin);
                const auto entries = MenuContent::entries(
                    {QStringLiteral("dev"), row.state, row.label, reachable, startAtLogin});

                // Twelve entries are fixed, so a stop block gives 14 and a start block 13. This
                // has to be an ASSERT, as the indexing below is unchecked.
                ASSERT_EQ(entries.size(), 12 + row.block.size());
                EXPECT_EQ(entries[0].title, "Nerio Admin dev");
                EXPECT_EQ(entries[1].title, row.label);
                EXPECT_EQ(entries[1].kind, Kind::information);

                EXPECT_EQ(entries[4].title, "Open in Browser");
                EXPECT_EQ(entries[4].enabled, reachable);

                std::vector<MenuCommand> block;
                // The block starts after two information lines, a separator, two open commands and
                // another separator, which are entries 0 to 5. It ends at the next separator:
                // entry 8 for a stop block, 7 for a start block.
                for (std::size_t i = 6; entries[i].kind != Kind::separator; ++i) {
                    EXPECT_TRUE(entries[i].enabled);
                    block.push_back(entries[i].command);
                }
                EXPECT_EQ(block, row.block);

                // Counted from the end because the block's length moves it: entry 11 of 14, or 10
                // of 13, with a separator and Quit after it.
                const MenuEntry& toggle = entries[entries.size() - 3];
                EXPECT_EQ(toggle.kind, Kind::checkItem);
                EXPECT_EQ(toggle.checked, startAtLogin);
            }
        }
    }
}

// The test above compares the block's commands alone, so swapped titles would get past it.
TEST(MenuContent, BlockTitlesMatchTheirCommands) {
    const auto running = MenuContent::entries({"1", Case::running, "x", false, false});
    EXPECT_EQ(running[6].title, "Restart Server");
    EXPECT_EQ(running[7].title, "Stop Server");
    const auto stopped = MenuContent::entries({"1", Case::stopped, "x", false, false});
    EXPECT_EQ(stopped[6].title, "Start Server");
    EXPECT_EQ(stopped[7].kind, Kind::separator);
}

} // namespace
} // namespace nerio
