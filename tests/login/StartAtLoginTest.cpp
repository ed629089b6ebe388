/*
 * Checks how the start-at-login switch and the service behind it drive each other: a new value
 * calls the service, and a result that does not match it sets the value back, which calls the
 * service again. A test scripts the fake service, builds the switch with make(), changes it, and
 * compares the calls, log lines and shown values in order. The script has to come before make()
 * where it decides the initial value.
 */
#include "StartAtLogin.h"

#include "FakeLoginItems.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace nerio {
namespace {

using Status = LoginItemService::Status;

class StartAtLoginChain : public testing::Test {
protected:
    // Builds the switch from the service's current status and records every value it shows.
    StartAtLogin& make() {
        // A second make() destroys the earlier switch, so a test can build one per case. The
        // recorder is connected after construction, which keeps the initial value out of shown.
        switchValue.emplace(service, log);
        QObject::connect(&*switchValue, &StartAtLogin::changed,
                         [this](bool value) { shown.push_back(value); });
        return *switchValue;
    }

    // The service and the log are declared ahead of switchValue and so outlive it; the switch goes
    // on using them after make().
    FakeLoginItems service;
    CapturedLog log;
    std::optional<StartAtLogin> switchValue;
    std::vector<bool> shown;
};

// The entry changed under the launcher: the tick follows it, and nothing is written back.
TEST_F(StartAtLoginChain, FollowsTheEntryWhenItChangesUnderIt) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const std::filesystem::path folder = home.path().toStdString() + "/autostart";
    const auto entry = folder / "com.nerio.admin.launcher.desktop";
    // Changes to files are noticed through the event loop, so it is run until shown matches or
    // five seconds pass. The whole list is compared: a repeated value that came earlier fails too.
    const auto shownBecomes = [this](std::vector<bool> wanted) {
        QElapsedTimer timer;
        timer.start();
        while (shown != wanted && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return shown == wanted;
    };

    StartAtLogin& value = make();
    value.follow(folder); // no folder yet
    // No events are processed from here to shownBecomes(), so the switch reacts only once folder,
    // entry and status agree. The entry's text does not matter, as the status comes from the fake.
    std::filesystem::create_directories(folder);
    std::ofstream(entry) << "[Desktop Entry]\n";
    service.current = Status::enabled;
    EXPECT_TRUE(shownBecomes({true})) << "the folder and its entry came";

    service.current = Status::notRegistered;
    std::filesystem::remove(entry);
    EXPECT_TRUE(shownBecomes({true, false})) << "the entry was deleted";
    EXPECT_FALSE(value.startAtLogin());
    EXPECT_TRUE(service.calls.empty());
}

TEST_F(StartAtLoginChain, InitialValueIsOnOnlyWhenEnabled) {
    for (const auto& [status, on] :
         std::vector<std::pair<Status, bool>>{{Status::enabled, true},
                                              {Status::requiresApproval, false},
                                              {Status::notRegistered, false},
                                              {Status::notFound, false}}) {
        service.current = status;
        EXPECT_EQ(make().startAtLogin(), on);
    }
    // Building a switch may ask for the status, which leaves no record, but must not act on the
    // service.
    EXPECT_TRUE(service.calls.empty());
}

TEST_F(StartAtLoginChain, SwitchingOnThatWorksStaysOn) {
    make().setValue(true);

    EXPECT_TRUE(switchValue->startAtLogin());
    EXPECT_EQ(service.calls, (std::vector<std::string>{"register"}));
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(shown, (std::vector<bool>{true}));
}

TEST_F(StartAtLoginChain, FailedRegistrationLogsAndSnapsBackWhichUnregisters) {
    service.registerError = "Permission denied";
    make().setValue(true);

    EXPECT_FALSE(switchValue->startAtLogin());
    // The set back passes through the same handler as a user's change, hence an unregister
    // although nothing was registered. It succeeds, so the chain ends there.
    EXPECT_EQ(service.calls, (std::vector<std::string>{"register", "unregister"}));
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{
                  "Nerio Admin launcher: Start at Login change failed: Permission denied"}));
    EXPECT_EQ(shown, (std::vector<bool>{true, false}));
}

TEST_F(StartAtLoginChain, FailedRegistrationAndUnregistrationLogTwoLines) {
    service.registerError = "Read-only file system";
    // The percent sign must reach the log unchanged; a message used as a printf format would
    // garble it.
    service.unregisterError = "100% wrong";
    make().setValue(true);

    EXPECT_FALSE(switchValue->startAtLogin());
    EXPECT_EQ(service.calls, (std::vector<std::string>{"register", "unregister"}));
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{
                  "Nerio Admin launcher: Start at Login change failed: Read-only file system",
                  "Nerio Admin launcher: Start at Login change failed: 100% wrong"}));
}

TEST_F(StartAtLoginChain, PendingApprovalOpensSettingsThenSnapsBack) {
    service.afterRegister = Status::requiresApproval;
    // Still pending after the unregister, but that is not enabled and so agrees with the value
    // off: the chain ends without opening the settings a second time.
    service.afterUnregister = Status::requiresApproval;
    make().setValue(true);

    EXPECT_FALSE(switchValue->startAtLogin());
    // The settings open before the snapped-back value runs the handler again.
    EXPECT_EQ(service.calls, (std::vector<std::string>{"register", "openSettings", "unregister"}));
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(shown, (std::vector<bool>{true, false}));
}

TEST_F(StartAtLoginChain, FailedUnregistrationSnapsBackOnWhichRegisters) {
    service.current = Status::enabled;
    // The failed unregister leaves the status enabled, so the value returns to on. The register
    // that follows succeeds, and the chain ends with a single log line.
    service.unregisterError = "Operation not permitted";
    make().setValue(false);

    EXPECT_TRUE(switchValue->startAtLogin());
    EXPECT_EQ(service.calls, (std::vector<std::string>{"unregister", "register"}));
    EXPECT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(shown, (std::vector<bool>{false, true}));
}

TEST_F(StartAtLoginChain, SnapBackToOnOpensSettingsOnlyWhenApprovalIsPending) {
    service.current = Status::enabled;
    service.unregisterError = "Operation not permitted";
    // This makes the difference from the test above: the register leaves the status pending
    // instead of enabled, so on cannot stand. When the second unregister fails, the status is
    // still not enabled, which agrees with off.
    service.afterRegister = Status::requiresApproval;
    make().setValue(false);

    // off fails -> on -> registered but pending -> off again, settings opened -> off fails, ends.
    EXPECT_FALSE(switchValue->startAtLogin());
    EXPECT_EQ(service.calls,
              (std::vector<std::string>{"unregister", "register", "openSettings", "unregister"}));
    EXPECT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(shown, (std::vector<bool>{false, true, false}));
}

TEST_F(StartAtLoginChain, SwitchingOffNeverOpensSettings) {
    service.current = Status::enabled;
    // The same status after a register would open the settings; after an unregister it must not.
    service.afterUnregister = Status::requiresApproval;
    make().setValue(false);

    EXPECT_FALSE(switchValue->startAtLogin());
    EXPECT_EQ(service.calls, (std::vector<std::string>{"unregister"}));
}

TEST_F(StartAtLoginChain, SettingTheSameValueDoesNothing) {
    service.current = Status::enabled;
    make().setValue(true);
    EXPECT_TRUE(service.calls.empty());
    EXPECT_TRUE(shown.empty());
}

TEST_F(StartAtLoginChain, ToggleFlipsTheValue) {
    make().toggle();
    EXPECT_TRUE(switchValue->startAtLogin());
    // Toggles the same switch again: another make() would read its value from the service and hide
    // whether the first toggle was kept.
    switchValue->toggle();
    EXPECT_FALSE(switchValue->startAtLogin());
    EXPECT_EQ(service.calls, (std::vector<std::string>{"register", "unregister"}));
}

} // namespace
} // namespace nerio
