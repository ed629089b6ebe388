/*
 * Runs a real TrayMenu against the supervisor and login item of TrayRig, and compares its QMenu
 * and tray icon with what MenuContent and MenuBarIcon give for the same values. A test changes
 * something through an action, the probe or a process exit, lets the queued work run, usually with
 * settle(), and then checks the result. Later tests watch the events reaching the menu and the
 * TrayMenu, to show that unchanged values touch nothing, that an open menu keeps its shared
 * actions, and that several announcements end in one refresh.
 */
#include "TrayMenu.h"

#include "ActionEvents.h"
#include "MenuBarIcon.h"
#include "MenuContent.h"
#include "TrayRig.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>
#include <memory>

namespace nerio {
namespace {

using namespace std::chrono_literals;

// TrayRig is a base, so the supervisor and login item handed to the tray by reference are built
// before it and outlive it.
class TrayMenuTest : public testing::Test, protected TrayRig {
protected:
    TrayMenuTest() {
        // Made in the constructor body, when the fields the callbacks write to already exist. The
        // callbacks only record, so no test opens an app or a browser or quits.
        tray = std::make_unique<TrayMenu>(
            *server, *startAtLogin,
            TrayMenu::Actions{[this](const QUrl& url) { mainAppsOpened.push_back(url); },
                              [this](const QString& url) { browsed.push_back(url); },
                              [this] { ++quits; }});
    }

    // The menu shows exactly what the model says for the supervisor's current values.
    void expectMenuMatchesModel() {
        // Reads the supervisor as it is now, so a queued refresh has to be delivered before this
        // is called.
        const SupervisorState& state = server->state();
        const auto entries =
            MenuContent::entries({server->version(), state.kind(), state.label(),
                                  server->reachable(), startAtLogin->startAtLogin()});
        const QList<QAction*> actions = tray->menu()->actions();
        // Guards the indexing below. A failed ASSERT leaves this helper only; the calling test
        // goes on.
        ASSERT_EQ(actions.size(), qsizetype(entries.size()));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const MenuEntry& entry = entries[i];
            const QAction* action = actions[qsizetype(i)];
            SCOPED_TRACE(entry.title.toStdString());
            EXPECT_EQ(action->isSeparator(), entry.kind == MenuEntry::Kind::separator);
            if (entry.kind == MenuEntry::Kind::separator)
                continue;
            // Compared without doubling ampersands as menu text does, so it suits only titles that
            // have none.
            EXPECT_EQ(action->text(), entry.title);
            EXPECT_EQ(action->isEnabled(), entry.enabled);
            EXPECT_EQ(action->isCheckable(), entry.kind == MenuEntry::Kind::checkItem);
            EXPECT_EQ(action->isChecked(), entry.checked);
            EXPECT_EQ(action->shortcut(), entry.shortcut);
        }
        // QIcon has no equality operator, so the two are compared as 22 pixel images.
        EXPECT_EQ(tray->trayIcon()->icon().pixmap(22, 22).toImage(),
                  MenuBarIcon::icon(state.kind()).pixmap(22, 22).toImage());
    }

    // popup() returns at once, unlike exec(), so the test can go on while the menu is open.
    void openMenu() {
        tray->menu()->popup(QPoint(10, 10));
        ASSERT_TRUE(tray->menu()->isVisible());
    }

    // Matches the whole title and gives null when no entry has it, which is how tests see that a
    // command has gone. Look an entry up again after a state change, since its title may differ or
    // its action may have been removed.
    QAction* action(const QString& title) const {
        for (QAction* candidate : tray->menu()->actions())
            if (candidate->text() == title)
                return candidate;
        return nullptr;
    }

    std::unique_ptr<TrayMenu> tray;
    std::vector<QUrl> mainAppsOpened;
    std::vector<QString> browsed;
    int quits = 0;
};

TEST_F(TrayMenuTest, FollowsTheSupervisorThroughItsStates) {
    expectMenuMatchesModel();
    EXPECT_EQ(action("Nerio Admin 2.0.1")->isEnabled(), false);
    ASSERT_NE(action("Start Server"), nullptr);

    action("Start Server")->trigger();
    settle();
    EXPECT_EQ(server->state().kind(), SupervisorState::Case::starting);
    expectMenuMatchesModel();

    probe->answer(true); // something else already answers
    settle();
    ASSERT_EQ(server->state().kind(), SupervisorState::Case::external);
    expectMenuMatchesModel();
    EXPECT_TRUE(action("Open in Browser")->isEnabled());

    action("Start Server")->trigger();
    settle();
    probe->answer(false); // nothing answers: the server is launched
    settle();
    // The external state offers Start Server, so finding Stop Server shows that the second start
    // got past it.
    EXPECT_NE(action("Stop Server"), nullptr);
    expectMenuMatchesModel();
}

TEST_F(TrayMenuTest, CommandsReadTheSupervisorWhenChosen) {
    // An answer to the first probe leads to the external state, where Open in Browser is enabled;
    // triggering a disabled action would do nothing.
    server->start();
    settle();
    probe->answer(true);
    settle();

    action("Open in Browser")->trigger();
    action("Open Nerio Admin")->trigger();
    action("Show Logs")->trigger();
    action("Quit Nerio Admin")->trigger();

    EXPECT_EQ(browsed, std::vector<QString>{server->serverURL().text});
    EXPECT_EQ(mainAppsOpened, std::vector<QUrl>{server->mainAppURL()});
    EXPECT_EQ(desktop.opened.size(), 1u);
    EXPECT_EQ(quits, 1);
}

// The key equivalents the open menu shows run their commands, and close it; other keys and
// disabled items do nothing.
TEST_F(TrayMenuTest, KeyEquivalentsWorkWhileTheMenuIsOpen) {
    const auto press = [this](QKeyCombination keys) {
        QKeyEvent event(QEvent::KeyPress, keys.key(), keys.keyboardModifiers());
        // Sent straight to the menu and handled before sendEvent returns, so neither keyboard
        // focus nor the event loop matters.
        QCoreApplication::sendEvent(tray->menu(), &event);
    };
    openMenu();
    // No entry has Ctrl+W, and a plain O lacks the modifier, so both must leave the menu open.
    press(Qt::CTRL | Qt::Key_W);
    press(Qt::Key_O);
    EXPECT_TRUE(mainAppsOpened.empty());
    EXPECT_TRUE(tray->menu()->isVisible());
    press(Qt::CTRL | Qt::Key_O);
    EXPECT_EQ(mainAppsOpened, std::vector<QUrl>{server->mainAppURL()});
    EXPECT_FALSE(tray->menu()->isVisible());
    openMenu();
    press(Qt::CTRL | Qt::Key_Q);
    EXPECT_EQ(quits, 1);
    // Only the action is disabled, not the model. The count staying at 1 from the press before
    // shows that the key respects the action's own state.
    action("Quit Nerio Admin")->setEnabled(false);
    openMenu();
    press(Qt::CTRL | Qt::Key_Q);
    EXPECT_EQ(quits, 1);
}

TEST_F(TrayMenuTest, StartAtLoginItemSwitchesAndShowsTheResult) {
    action("Start at Login")->trigger();
    settle();
    EXPECT_EQ(loginItems.calls, std::vector<std::string>{"register"});
    EXPECT_TRUE(action("Start at Login")->isChecked());

    loginItems.registerError = "No space left on device";
    loginItems.unregisterError = "No space left on device";
    // Triggering a checkable action flips its check mark by itself, so after the failure the mark
    // has to be put back although the model's value is still on.
    action("Start at Login")->trigger(); // switching off fails: the item snaps back on
    settle();
    EXPECT_TRUE(action("Start at Login")->isChecked());
    expectMenuMatchesModel();
}

// The supervisor announces every assignment of every tick; only what the menu and the icon
// would show differently reaches them.
TEST_F(TrayMenuTest, QuietTicksLeaveMenuAndIconAlone) {
    ASSERT_TRUE(bringUpRunning());
    openMenu();
    const QList<QAction*> before = tray->menu()->actions();
    const qint64 icon = tray->trayIcon()->icon().cacheKey();
    int announced = 0;
    QObject::connect(server.get(), &ServerSupervisor::willChange, [&announced] { ++announced; });
    // Installed after the menu is open, so events from filling and opening it aren't counted.
    ActionEvents events(*tray->menu());

    ASSERT_TRUE(healthTick(true));
    ASSERT_TRUE(healthTick(true));

    // Without this the zeros below would also pass if the ticks had announced nothing.
    EXPECT_GE(announced, 4); // URL and reachability, twice
    EXPECT_EQ(events.added, 0);
    EXPECT_EQ(events.removed, 0);
    EXPECT_EQ(events.changed, 0);
    EXPECT_EQ(tray->menu()->actions(), before);
    EXPECT_EQ(tray->trayIcon()->icon().cacheKey(), icon) << "the icon was set again";
    EXPECT_TRUE(tray->menu()->isVisible());
}

// An open menu follows the server without being rebuilt: the entries both states show stay the
// same actions with their new titles and enabling; only the control block's entries come and go.
TEST_F(TrayMenuTest, OpenMenuFollowsChangesInPlace) {
    ASSERT_TRUE(bringUpRunning());
    openMenu();
    // Keyed by the titles shown now; actions with equal text share a key and the last one wins.
    // QPointer turns null if an action is deleted, so a stale pointer is never compared.
    std::map<QString, QPointer<QAction>> running;
    for (QAction* candidate : tray->menu()->actions())
        running[candidate->text()] = candidate;
    const auto stateLine = running.at("Nerio Admin running");
    const auto browser = running.at("Open in Browser");
    const auto stop = running.at("Stop Server");
    ASSERT_TRUE(browser->isEnabled());

    ASSERT_TRUE(healthTick(false)); // no answer: starting again, still with the stop block
    EXPECT_EQ(stateLine->text(), "Nerio Admin starting...");
    EXPECT_FALSE(browser->isEnabled());
    EXPECT_EQ(action("Stop Server"), stop.data());
    expectMenuMatchesModel();

    // Taken after the change to starting, so a different key at the end comes from the failure
    // alone.
    const qint64 icon = tray->trayIcon()->icon().cacheKey();
    processes.exit(processes.lastChild(), 1);
    settle();
    ASSERT_EQ(server->state().kind(), SupervisorState::Case::failed);
    expectMenuMatchesModel();
    EXPECT_EQ(stateLine->text(), server->state().label());
    EXPECT_EQ(action("Stop Server"), nullptr);
    EXPECT_NE(action("Start Server"), nullptr);
    // Failing swaps Restart and Stop for Start, so those two are left out and the others must
    // still be the same objects.
    for (const auto& [title, kept] : running) {
        if (title == "Restart Server" || title == "Stop Server")
            continue;
        EXPECT_TRUE(tray->menu()->actions().contains(kept.data())) << title.toStdString();
    }
    EXPECT_NE(tray->trayIcon()->icon().cacheKey(), icon);
    EXPECT_TRUE(tray->menu()->isVisible());
}

// Counts the queued calls that reach an object.
class QueuedCalls : public QObject {
public:
    explicit QueuedCalls(QObject& target) { target.installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Qt delivers a queued slot or invocation as a MetaCall event to the receiving object.
        if (event->type() == QEvent::MetaCall)
            ++count;
        return false;
    }
};

TEST_F(TrayMenuTest, AnnouncementsOfOneTurnGiveOneRefresh) {
    ASSERT_TRUE(bringUpRunning());
    int announced = 0;
    QObject::connect(server.get(), &ServerSupervisor::willChange, [&announced] { ++announced; });
    QueuedCalls refreshes(*tray);

    loop.advance(3s);
    probe->answer(false);
    loop.runPending(); // URL, reachability and state in one turn
    // Toggled before the posted events are sent, so this change has to share the refresh already
    // waiting.
    startAtLogin->toggle();
    ASSERT_GE(announced, 3);
    QCoreApplication::sendPostedEvents();

    // At least three announcements, yet one queued call. The checks after it show that this single
    // refresh picked up the supervisor's new values and the login item's.
    EXPECT_EQ(refreshes.count, 1);
    expectMenuMatchesModel();
    EXPECT_TRUE(action("Start at Login")->isChecked());
}

} // namespace
} // namespace nerio
