#include "MenuView.h"

#include "ActionEvents.h"
#include "MenuContent.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QPointer>
#include <gtest/gtest.h>
#include <map>
#include <tuple>
#include <vector>

namespace nerio {
namespace {

using Case = SupervisorState::Case;

// An entry's place in the list: its kind, its command and how many alike come before it.
using Place = std::tuple<MenuEntry::Kind, MenuCommand, int>;

std::vector<Place> places(const std::vector<MenuEntry>& entries) {
    std::vector<Place> result;
    std::map<std::pair<MenuEntry::Kind, MenuCommand>, int> seen;
    for (const MenuEntry& entry : entries)
        result.emplace_back(entry.kind, entry.command, seen[{entry.kind, entry.command}]++);
    return result;
}

void expectShows(const QMenu& menu, const std::vector<MenuEntry>& entries) {
    const QList<QAction*> actions = menu.actions();
    ASSERT_EQ(actions.size(), qsizetype(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const MenuEntry& entry = entries[i];
        const QAction& action = *actions[qsizetype(i)];
        SCOPED_TRACE(testing::Message() << i << ": " << entry.title.toStdString());
        ASSERT_EQ(action.isSeparator(), entry.kind == MenuEntry::Kind::separator);
        if (entry.kind == MenuEntry::Kind::separator)
            continue;
        EXPECT_EQ(action.text(), QString(entry.title).replace(u'&', QStringLiteral("&&")));
        EXPECT_EQ(action.isEnabled(), entry.enabled);
        EXPECT_EQ(action.isCheckable(), entry.kind == MenuEntry::Kind::checkItem);
        EXPECT_EQ(action.isChecked(), entry.checked);
        EXPECT_EQ(action.shortcut(), entry.shortcut);
    }
}

struct Shown {
    const char* name;
    MenuContent::Input input;
};

// Menus the launcher goes between, including the two forms of the control block.
const std::vector<Shown> menus = {
    {"running", {"2.0.1", Case::running, "Nerio Admin running", true, false}},
    {"running, no answer", {"2.0.1", Case::running, "Nerio Admin running", false, false}},
    {"starting", {"2.0.1", Case::starting, "Nerio Admin starting...", false, false}},
    {"failed",
     {"2.0.1", Case::failed, "Nerio Admin stopped: exited with code 1, retrying in 2 s", false,
      false}},
    {"stopped, at login", {"2.0.1", Case::stopped, "Nerio Admin stopped", false, true}},
    {"external", {"R&D build", Case::external, "Something answers at http://a&b/", true, true}},
};

// From every menu to every other: the menu ends up showing exactly the new list, an entry the
// two lists share stays the same action, and only the entries that come or go are added or
// removed.
TEST(MenuView, MovesBetweenMenusInPlace) {
    for (const Shown& from : menus) {
        for (const Shown& to : menus) {
            SCOPED_TRACE(testing::Message() << from.name << " -> " << to.name);
            QMenu menu;
            MenuView view(menu);
            const auto before = MenuContent::entries(from.input);
            const auto after = MenuContent::entries(to.input);
            view.show(before);
            std::map<Place, QPointer<QAction>> old;
            const auto oldPlaces = places(before);
            for (std::size_t i = 0; i < before.size(); ++i)
                old[oldPlaces[i]] = menu.actions()[qsizetype(i)];

            ActionEvents events(menu);
            view.show(after);
            expectShows(menu, after);

            int shared = 0;
            const auto newPlaces = places(after);
            for (std::size_t i = 0; i < after.size(); ++i) {
                const auto it = old.find(newPlaces[i]);
                if (it == old.end())
                    continue;
                ++shared;
                EXPECT_EQ(menu.actions()[qsizetype(i)], it->second.data()) << "entry " << i;
            }
            EXPECT_EQ(events.added, int(after.size()) - shared);
            EXPECT_EQ(events.removed, int(before.size()) - shared);
            if (before == after) {
                EXPECT_EQ(events.changed, 0);
            }

            // Removed actions go once the event loop comes round, not while a command from
            // one of them may still be running.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
}

TEST(MenuView, ChoosingAnEntryReportsItsCommand) {
    QMenu menu;
    MenuView view(menu);
    view.show(MenuContent::entries(menus[0].input));
    std::vector<MenuCommand> chosen;
    QObject::connect(&view, &MenuView::chosen,
                     [&chosen](MenuCommand command) { chosen.push_back(command); });

    for (QAction* action : menu.actions())
        action->trigger();

    // Information lines and separators are not choosable.
    const std::vector<MenuCommand> expected = {
        MenuCommand::openMainApp,        MenuCommand::openInBrowser, MenuCommand::restartServer,
        MenuCommand::stopServer,         MenuCommand::showLogs,      MenuCommand::showConfigFolder,
        MenuCommand::toggleStartAtLogin, MenuCommand::quit};
    EXPECT_EQ(chosen, expected);
}

} // namespace
} // namespace nerio
