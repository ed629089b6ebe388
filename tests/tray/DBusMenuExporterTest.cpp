/*
 * Drives the exporter directly, without a bus, and checks what it would tell a host. The fixture
 * fills a menu with four entries and records both kinds of announcement. Tests change the actions,
 * deliver posted events to let the exporter's rebuild run, and then look at the records and the
 * layout. Because announcements wait for that delivery, several changes made before it count as
 * one turn.
 */
#include "DBusMenuExporter.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace nerio {
namespace {

class DBusMenuExporterTest : public testing::Test {
protected:
    DBusMenuExporterTest() {
        QObject::connect(&exporter, &DBusMenuExporter::layoutUpdated,
                         [this](uint, int parent) { updates.push_back(parent); });
        QObject::connect(&exporter, &DBusMenuExporter::itemsPropertiesUpdated,
                         [this](const MenuItemPropertiesList& updated,
                                const MenuItemRemovedPropertiesList& removed) {
                             propertyUpdates.push_back({updated, removed});
                         });
        open = menu.addAction("Open Nerio Admin");
        open->setShortcut(QKeySequence("Ctrl+O"));
        menu.addSeparator();
        browse = menu.addAction("Open in Browser");
        browse->setEnabled(false);
        login = menu.addAction("Start at Login");
        login->setCheckable(true);
        QObject::connect(open, &QAction::triggered, [this] { ++opened; });
        QObject::connect(browse, &QAction::triggered, [this] { ++browsed; });
        // Filling the menu is a change too. Its announcements are delivered and dropped here, or
        // they would turn up in a test's first delivery.
        QCoreApplication::sendPostedEvents();
        updates.clear();
        propertyUpdates.clear();
    }

    // The separator counts as an entry: 0 is open, 1 the separator, 2 browse and 3 login, until a
    // test adds or removes something.
    QVariantMap item(int index) const { return exporter.layout(0).children.at(index).properties; }
    int idAt(int index) const { return exporter.layout(0).children.at(index).id; }
    // Announcements name entries by id, while the expected tables go by position. An id that is no
    // longer in the layout gives -1, which no table uses, so the comparison fails.
    int indexOf(int id) const {
        const auto children = exporter.layout(0).children;
        for (qsizetype i = 0; i < children.size(); ++i)
            if (children[i].id == id)
                return int(i);
        return -1;
    }

    QMenu menu;
    // Declared after menu because it is built from it; members are destroyed in reverse, so the
    // menu outlives the exporter.
    DBusMenuExporter exporter{menu};
    QAction* open = nullptr;
    QAction* browse = nullptr;
    QAction* login = nullptr;
    std::vector<int> updates;
    std::vector<std::pair<MenuItemPropertiesList, MenuItemRemovedPropertiesList>> propertyUpdates;
    int opened = 0;
    int browsed = 0;
};

TEST_F(DBusMenuExporterTest, LayoutShowsTheMenuAsItIs) {
    const MenuLayout root = exporter.layout(0);
    EXPECT_EQ(root.properties.value("children-display"), "submenu");
    ASSERT_EQ(root.children.size(), 4);
    EXPECT_EQ(item(0).value("label"), "Open Nerio Admin");
    EXPECT_EQ(qvariant_cast<QList<QStringList>>(item(0).value("shortcut")),
              QList<QStringList>({{"Control", "o"}}));
    // Compares the whole map, so a separator must carry nothing besides its type.
    EXPECT_EQ(item(1), QVariantMap({{"type", "separator"}}));
    EXPECT_EQ(item(2).value("enabled"), false);
    EXPECT_EQ(item(3).value("toggle-type"), "checkmark");
    EXPECT_EQ(item(3).value("toggle-state"), 0);
    EXPECT_EQ(exporter.properties(idAt(2)), item(2));
    EXPECT_FALSE(exporter.properties(9999).has_value());
}

TEST_F(DBusMenuExporterTest, LabelsKeepUnderscoresAndAmpersandsAsText) {
    // Qt marks the access key with an ampersand and the menu protocol with an underscore. A plain
    // underscore is therefore doubled, "&&" becomes one plain ampersand, and the mark in "&Quit"
    // turns into "_Quit".
    const std::vector<std::pair<QString, QString>> table = {
        {"Nerio Admin stopped: /srv/my_server", "Nerio Admin stopped: /srv/my__server"},
        {"Tom && Jerry", "Tom & Jerry"},
        {"&Quit", "_Quit"},
    };
    for (const auto& [text, label] : table) {
        // No posted events are delivered before the read below, so layout() has to give the
        // current text without waiting for the rebuild.
        open->setText(text);
        EXPECT_EQ(item(0).value("label"), label) << text.toStdString();
    }
}

TEST_F(DBusMenuExporterTest, ChangesAreAnnouncedOncePerTurnWithAFreshRevision) {
    const uint before = exporter.revision();
    login->setChecked(true);
    browse->setEnabled(true);
    menu.removeAction(open);
    EXPECT_TRUE(updates.empty()); // not before the rebuild is done
    QCoreApplication::sendPostedEvents();
    // Three changes make one announcement, for the root. With open gone the others move up: browse
    // is now 1 and login 2.
    EXPECT_EQ(updates, std::vector<int>{0});
    EXPECT_GT(exporter.revision(), before);
    ASSERT_EQ(exporter.layout(0).children.size(), 3);
    EXPECT_EQ(item(2).value("toggle-state"), 1);
    EXPECT_FALSE(item(1).contains("enabled"));

    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(updates.size(), 1u); // nothing changed since
}

// Hosts that keep entries by id learn new values only from property updates: each changed,
// added or dropped property of an entry that stays, once per turn, and no new layout for them.
TEST_F(DBusMenuExporterTest, ChangedPropertiesOfKeptEntriesAreAnnouncedAsSuch) {
    struct Change {
        const char* name;
        std::function<void()> apply;
        std::map<int, QVariantMap> updated; // by index in the menu
        std::map<int, QStringList> removed;
    };
    // The steps share one menu and run in order, each starting from what the last one left. A
    // property that returns to its default is expected under removed, not updated: enabling browse
    // drops "enabled" instead of sending true.
    const std::vector<Change> changes = {
        {"label", [this] { open->setText("Open &Now"); }, {{0, {{"label", "Open _Now"}}}}, {}},
        {"enabled", [this] { browse->setEnabled(true); }, {}, {{2, {"enabled"}}}},
        {"disabled", [this] { browse->setEnabled(false); }, {{2, {{"enabled", false}}}}, {}},
        {"ticked", [this] { login->setChecked(true); }, {{3, {{"toggle-state", 1}}}}, {}},
        // Qt disables what it hides, so its shortcut cannot fire.
        {"hidden",
         [this] { login->setVisible(false); },
         {{3, {{"visible", false}, {"enabled", false}}}},
         {}},
        {"shown", [this] { login->setVisible(true); }, {}, {{3, {"enabled", "visible"}}}},
        {"shortcut",
         [this] { open->setShortcut(QKeySequence("Ctrl+Shift+O")); },
         {{0, {{"shortcut", QVariant::fromValue(QList<QStringList>{{"Control", "Shift", "o"}})}}}},
         {}},
        {"no longer a toggle",
         [this] { login->setCheckable(false); },
         {},
         {{3, {"toggle-state", "toggle-type"}}}},
        {"several at once",
         [this] {
             open->setText("Open");
             login->setCheckable(true);
             login->setChecked(true);
         },
         {{0, {{"label", "Open"}}}, {3, {{"toggle-type", "checkmark"}, {"toggle-state", 1}}}},
         {}},
        {"changed and back",
         [this] {
             // Browse was disabled before this step and is again when the rebuild runs, so there
             // is no difference to announce.
             browse->setEnabled(true);
             browse->setEnabled(false);
         },
         {},
         {}},
    };
    const uint revision = exporter.revision();
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        propertyUpdates.clear();
        change.apply();
        EXPECT_TRUE(propertyUpdates.empty()); // not before the rebuild is done
        QCoreApplication::sendPostedEvents();
        if (change.updated.empty() && change.removed.empty()) {
            EXPECT_TRUE(propertyUpdates.empty());
            continue;
        }
        ASSERT_EQ(propertyUpdates.size(), 1u);
        std::map<int, QVariantMap> updated;
        for (const MenuItemProperties& entry : propertyUpdates[0].first)
            updated[indexOf(entry.id)] = entry.properties;
        std::map<int, QStringList> removed;
        for (const MenuItemRemovedProperties& entry : propertyUpdates[0].second) {
            removed[indexOf(entry.id)] = entry.names;
            // The order of the names is not part of the check; the expected lists are written in
            // sorted order to match.
            removed[indexOf(entry.id)].sort();
        }
        EXPECT_EQ(updated, change.updated);
        EXPECT_EQ(removed, change.removed);
    }
    // The layout records are not cleared inside the loop, so this covers all the steps together.
    EXPECT_TRUE(updates.empty());
    EXPECT_EQ(exporter.revision(), revision);
}

// Entries that come or go make a new layout; values of the entries that stay still come as
// property updates, since hosts keep what they hold for a known id.
TEST_F(DBusMenuExporterTest, ANewLayoutStillAnnouncesTheValuesOfKeptEntries) {
    const int openId = idAt(0);
    const uint before = exporter.revision();
    // One entry goes and one comes, so the count stays at 4 and cannot by itself reveal the new
    // layout.
    menu.removeAction(browse);
    QAction* added = menu.addAction("Start Server");
    open->setEnabled(false);
    QCoreApplication::sendPostedEvents();

    EXPECT_EQ(updates, std::vector<int>{0});
    EXPECT_EQ(exporter.revision(), before + 1);
    ASSERT_EQ(propertyUpdates.size(), 1u);
    ASSERT_EQ(propertyUpdates[0].first.size(), 1); // the new entry is read with the layout
    EXPECT_EQ(propertyUpdates[0].first[0].id, openId);
    EXPECT_EQ(propertyUpdates[0].first[0].properties, QVariantMap({{"enabled", false}}));
    // Browse had "enabled" set, but an entry that leaves takes its properties with it and is not
    // listed as having lost them.
    EXPECT_TRUE(propertyUpdates[0].second.isEmpty());

    // An entry that goes changes the layout alone.
    updates.clear();
    propertyUpdates.clear();
    menu.removeAction(added);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(updates, std::vector<int>{0});
    EXPECT_TRUE(propertyUpdates.empty());
}

TEST_F(DBusMenuExporterTest, ClickRunsEnabledCommandsAfterTheBusCallReturns) {
    // True means the id was accepted, not that the command has run: the action fires only with the
    // next posted events.
    EXPECT_TRUE(exporter.click(idAt(0)));
    EXPECT_EQ(opened, 0);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(opened, 1);

    // A disabled entry is still known, so the click is accepted, yet its command must not run.
    EXPECT_TRUE(exporter.click(idAt(2))); // disabled
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(browsed, 0);

    // Kept before the removal, since afterwards idAt(0) would name the separator. No events are
    // delivered in between, so the click must be refused even before the rebuild.
    const int gone = idAt(0);
    menu.removeAction(open);
    EXPECT_FALSE(exporter.click(gone));
}

} // namespace
} // namespace nerio
