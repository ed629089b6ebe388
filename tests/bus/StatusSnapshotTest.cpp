/*
 * Checks how a status snapshot turns into bus properties and how two snapshots are compared. Tests
 * start from the same running() snapshot, alter a copy and look at the map changedSince() returns.
 * The property list is compared with the one in StatusBus, so a name or type that differs between
 * the two fails here.
 */
#include "StatusSnapshot.h"

#include "StatusBus.h"

#include <QMetaType>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <string>

namespace nerio {
namespace {

// The common baseline. A change test has to set a value different from the one here, or there
// would be nothing to announce.
StatusSnapshot running() {
    return StatusSnapshot{
        .state = "running",
        .message = "",
        .label = "Nerio Admin running",
        .reachable = true,
        .serverURL = "http://localhost:5010/",
        .version = "1.0.0",
        .serverPid = 4242,
        .crashCount = 0,
        .logFile = "/home/u/.local/state/Logs/NerioAdmin/server.log",
        .lastExit = {},
        .serverStarted = 1797000000,
    };
}

// The list nerio-admin-ctl reads is the list the launcher serves, with the same types.
TEST(StatusSnapshotTest, PropertiesAreTheSharedListWithItsBusTypes) {
    const QVariantMap properties = running().properties();
    const std::map<std::string, QMetaType> types{
        {"s", QMetaType::fromType<QString>()},
        {"b", QMetaType::fromType<bool>()},
        {"i", QMetaType::fromType<int>()},
        {"x", QMetaType::fromType<qlonglong>()},
        {"a{sv}", QMetaType::fromType<QVariantMap>()},
    };
    // Equal sizes together with the lookup of each shared name also catch a property that is
    // served but not listed.
    ASSERT_EQ(properties.size(), static_cast<qsizetype>(StatusBus::properties.size()));
    for (const auto& [name, signature] : StatusBus::properties) {
        ASSERT_TRUE(properties.contains(name)) << name;
        // The exact type matters because it decides the D-Bus signature: an int goes out as "i", a
        // qlonglong as "x". A signature missing from the map above makes at() throw, which fails
        // the test.
        EXPECT_EQ(properties.value(name).metaType(), types.at(signature)) << name;
    }
}

TEST(StatusSnapshotTest, UnchangedAnnouncesNothing) {
    EXPECT_TRUE(running().changedSince(running()).isEmpty());
}

// One edit of the baseline and the single property, with its new value, that the edit must
// announce.
struct Change {
    const char* property;
    std::function<void(StatusSnapshot&)> apply;
    QVariant value;
};

// GoogleTest finds this by its name and signature and prints the property in place of the raw
// bytes of the struct.
void PrintTo(const Change& change, std::ostream* out) {
    *out << change.property;
}

class StatusSnapshotChangeTest : public ::testing::TestWithParam<Change> {};

TEST_P(StatusSnapshotChangeTest, AnnouncesExactlyTheChangedProperty) {
    StatusSnapshot after = running();
    GetParam().apply(after);
    const QVariantMap changed = after.changedSince(running());
    // Comparing the whole key list refuses extra properties as well as a missing one.
    ASSERT_EQ(changed.keys(), QStringList{GetParam().property});
    EXPECT_EQ(changed.value(GetParam().property), GetParam().value);
}

// One case for each of the 11 fields set in running(); a new field needs a case here too.
INSTANTIATE_TEST_SUITE_P(
    EachProperty, StatusSnapshotChangeTest,
    ::testing::Values(
        Change{"State", [](auto& s) { s.state = "stopped"; }, QString("stopped")},
        Change{"Message", [](auto& s) { s.message = "exited with code 1"; },
               QString("exited with code 1")},
        Change{"Label", [](auto& s) { s.label = "Nerio Admin stopped"; },
               QString("Nerio Admin stopped")},
        Change{"Reachable", [](auto& s) { s.reachable = false; }, false},
        Change{"ServerURL", [](auto& s) { s.serverURL = "http://localhost:6000/"; },
               QString("http://localhost:6000/")},
        Change{"Version", [](auto& s) { s.version = "dev"; }, QString("dev")},
        Change{"ServerPid", [](auto& s) { s.serverPid = 0; }, QVariant::fromValue<int>(0)},
        Change{"CrashCount", [](auto& s) { s.crashCount = 3; }, QVariant::fromValue<qlonglong>(3)},
        Change{"LogFile", [](auto& s) { s.logFile = "/tmp/server.log"; },
               QString("/tmp/server.log")},
        Change{"LastExit",
               [](auto& s) {
                   // The baseline has no last exit, so the dictionary appears as a whole, under
                   // one property.
                   s.lastExit = {{"code", 1}, {"time", 1797000000LL}};
               },
               QVariantMap{{"code", 1}, {"time", 1797000000LL}}},
        Change{"ServerStarted", [](auto& s) { s.serverStarted = 0; },
               QVariant::fromValue<qlonglong>(0)}),
    [](const auto& testCase) { return std::string(testCase.param.property); });

TEST(StatusSnapshotTest, SeveralChangesAtOnceAreAnnouncedTogether) {
    StatusSnapshot crashed = running();
    crashed.state = "failed";
    crashed.message = "exited with code 1, retrying in 2 s";
    crashed.reachable = false;
    crashed.serverPid = 0;
    crashed.crashCount = 1;
    // QVariantMap sorts its keys, so the expected list is alphabetical, whatever the order of the
    // assignments above. Label was left alone and must not appear.
    const QStringList keys = crashed.changedSince(running()).keys();
    EXPECT_EQ(keys, (QStringList{"CrashCount", "Message", "Reachable", "ServerPid", "State"}));
}

} // namespace
} // namespace nerio
