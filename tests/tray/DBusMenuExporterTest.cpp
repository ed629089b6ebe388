#include "DBusMenuExporter.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <gtest/gtest.h>

namespace nerio {
namespace {

class DBusMenuExporterTest : public testing::Test {
protected:
    DBusMenuExporterTest() {
        QObject::connect(&exporter, &DBusMenuExporter::layoutUpdated,
                         [this](uint, int parent) { updates.push_back(parent); });
        open = menu.addAction("Open Nerio Admin");
        open->setShortcut(QKeySequence("Ctrl+O"));
        menu.addSeparator();
        browse = menu.addAction("Open in Browser");
        browse->setEnabled(false);
        login = menu.addAction("Start at Login");
        login->setCheckable(true);
        QObject::connect(open, &QAction::triggered, [this] { ++opened; });
        QObject::connect(browse, &QAction::triggered, [this] { ++browsed; });
        QCoreApplication::sendPostedEvents();
        updates.clear();
    }

    QVariantMap item(int index) const { return exporter.layout(0).children.at(index).properties; }
    int idAt(int index) const { return exporter.layout(0).children.at(index).id; }

    QMenu menu;
    DBusMenuExporter exporter{menu};
    QAction* open = nullptr;
    QAction* browse = nullptr;
    QAction* login = nullptr;
    std::vector<int> updates;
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
    EXPECT_EQ(item(1), QVariantMap({{"type", "separator"}}));
    EXPECT_EQ(item(2).value("enabled"), false);
    EXPECT_EQ(item(3).value("toggle-type"), "checkmark");
    EXPECT_EQ(item(3).value("toggle-state"), 0);
    EXPECT_EQ(exporter.properties(idAt(2)), item(2));
    EXPECT_FALSE(exporter.properties(9999).has_value());
}

TEST_F(DBusMenuExporterTest, LabelsKeepUnderscoresAndAmpersandsAsText) {
    const std::vector<std::pair<QString, QString>> table = {
        {"Nerio Admin stopped: /srv/my_server", "Nerio Admin stopped: /srv/my__server"},
        {"Tom && Jerry", "Tom & Jerry"},
        {"&Quit", "_Quit"},
    };
    for (const auto& [text, label] : table) {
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
    EXPECT_EQ(updates, std::vector<int>{0});
    EXPECT_GT(exporter.revision(), before);
    ASSERT_EQ(exporter.layout(0).children.size(), 3);
    EXPECT_EQ(item(2).value("toggle-state"), 1);
    EXPECT_FALSE(item(1).contains("enabled"));

    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(updates.size(), 1u); // nothing changed since
}

TEST_F(DBusMenuExporterTest, ClickRunsEnabledCommandsAfterTheBusCallReturns) {
    EXPECT_TRUE(exporter.click(idAt(0)));
    EXPECT_EQ(opened, 0);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(opened, 1);

    EXPECT_TRUE(exporter.click(idAt(2))); // disabled
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(browsed, 0);

    const int gone = idAt(0);
    menu.removeAction(open);
    EXPECT_FALSE(exporter.click(gone));
}

} // namespace
} // namespace nerio
