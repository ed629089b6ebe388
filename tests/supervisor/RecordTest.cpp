/*
 * Checks how a supervisor uses the small file that holds its server's pid and start time, joined
 * by a bar. Some tests write a record or set up fake processes, call startSupervising, and look at
 * whether the server was adopted and the record kept or deleted; others launch a child and check
 * what was recorded. The fakes outlive a supervisor, so resetting it and making another plays a
 * launcher that went away and its successor. Calling stop then shows ownership, since the SIGTERM
 * goes to the adopted server and not to its neighbours.
 */
#include "ProcessRecord.h"
#include "SupervisorFixture.h"

#include <csignal>

namespace nerio {
namespace {

using Record = SupervisorFixture;

// Ticks are 100 ns long: a start one second after this moment is recorded as 638396640010000000,
// which is 10,000,000 more.
constexpr const char* ticksAtEpoch = "638396640000000000"; // FakeEventLoop::epoch

// One record text set against one process, with the verdict expected. The defaults describe a
// process that carries the launcher's mark and belongs to the same user, so a row spells out just
// what sets it apart.
struct AdoptCase {
    const char* what;
    std::string text;
    WallClock::duration startedAfterRecord; // of the live process 4242
    bool alive;
    // Decides the fate of the file too: an adopted record stays as it was, a rejected one is
    // deleted.
    bool adopted;
    std::vector<std::string> environment = {"NERIO_ADMIN_LAUNCHER=1"};
    bool refusesSignals = false; // another user's, to a launcher that is not root
    bool otherUser = false;      // another user's, to a launcher run as root
};

// The recorded and actual start may differ by less than a second: 900 ms early or late is
// accepted, exactly 1 s late is not. A matching pid and time are still not enough without the mark
// in the environment.
TEST_F(Record, AdoptsOnlyTheVeryProcessItNames) {
    const std::string good = std::string("4242|") + ticksAtEpoch;
    // 4294971538 is 2^32 + 4242, so a parser that cut it to 32 bits would arrive at the live pid.
    // The twenty-digit ticks do not fit in 64 bits, and the lowest 64-bit value would overflow a
    // plain subtraction from the real start time. One line break is accepted, so the row with 4096
    // of them fails for its length.
    const AdoptCase cases[] = {
        {"exact, with a line break", good + "\n", 0s, true, true},
        {"0.9 s later", good, 900ms, true, true},
        {"0.9 s earlier", good, -900ms, true, true},
        {"exactly 1 s later", good, 1s, true, false},
        {"1.5 s later", good, 1500ms, true, false},
        {"process gone", good, 0s, false, false},
        {"spaces around the bar", std::string("4242 | ") + ticksAtEpoch, 0s, true, false},
        {"extra bars at the ends", "|" + good + "|", 0s, true, true},
        {"a third piece", good + "|1", 0s, true, false},
        {"pid alone", "4242", 0s, true, false},
        {"pid too large", std::string("4294971538|") + ticksAtEpoch, 0s, true, false},
        {"ticks too large", "4242|99999999999999999999", 0s, true, false},
        {"ticks far away", "4242|-9223372036854775808", 0s, true, false},
        {"larger than a record is read", good + std::string(4096, '\n'), 0s, true, false},
        {"another user's, the signal test refused",
         good,
         0s,
         true,
         false,
         {"NERIO_ADMIN_LAUNCHER=1"},
         true},
        {"another user's, though it may be signalled",
         good,
         0s,
         true,
         false,
         {"NERIO_ADMIN_LAUNCHER=1"},
         false,
         true},
        {"ours, 0.9 s later, but no server", good, 900ms, true, false, {"HOME=/home/x"}},
        {"ours, marked otherwise", good, 0s, true, false, {"NERIO_ADMIN_LAUNCHER=0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fake keeps its list of signals across rows, so this row's signals are those after
        // this index.
        const auto sentBefore = processes.signalsSent().size();
        auto& p = processes.addProcess(4242, FakeEventLoop::epoch + c.startedAfterRecord);
        p.alive = c.alive;
        p.environment = c.environment;
        p.refusesSignals = c.refusesSignals;
        p.otherUser = c.otherUser;
        writeFile(recordFile(), c.text);
        auto& s = make();
        s.startSupervising();
        EXPECT_EQ(s.serverPid(), c.adopted ? 4242 : 0);
        EXPECT_EQ(std::filesystem::exists(recordFile()), c.adopted);
        if (c.adopted) {
            EXPECT_EQ(readFile(recordFile()), c.text) << "the record still describes the server";
            EXPECT_EQ(s.serverStartedAt(), FakeEventLoop::epoch + c.startedAfterRecord)
                << "the adopted process's own start";
            EXPECT_EQ(s.state(), SupervisorState::starting());
            // An adopted server goes straight to starting; the URL is not asked first, as it is
            // when start() is used.
            EXPECT_TRUE(probe->asked.empty());
        }
        // Judging a record sends nothing, whatever the verdict; signals may come only from the
        // stop() below.
        EXPECT_EQ(processes.signalsSent().size(), sentBefore);
        s.stop();
        using Sent = std::vector<std::pair<pid_t, int>>;
        const Sent& sent = processes.signalsSent();
        // A rejected process must get no signal even from stop(), because the supervisor never
        // took it on.
        const Sent adoptedOnly = c.adopted ? Sent{{4242, SIGTERM}} : Sent{};
        EXPECT_EQ(Sent(sent.begin() + static_cast<std::ptrdiff_t>(sentBefore), sent.end()),
                  adoptedOnly);
        // The supervisor goes before its unanswered probes are dropped, and the record goes last,
        // so that the next row starts with none of them.
        supervisor.reset();
        probe->pending.clear();
        probe->asked.clear();
        std::filesystem::remove(recordFile());
    }
    EXPECT_EQ(spawnCount(), 0u) << "no probe was answered, so nothing was launched";
}

// Between the first look at the pid and the pidfd, the server may end and its pid go to another
// process: the second look sees the other start time, and that process is never signalled.
TEST_F(Record, PidThatChangesHandsBeforeItIsHeldIsRejected) {
    processes.addServer(4242, FakeEventLoop::epoch);
    writeFile(recordFile(), std::string("4242|") + ticksAtEpoch);
    // Runs between the two looks. The newcomer is also a proper server with the same pid, so its
    // start time, 5 s later and well beyond the tolerance, is all that gives it away.
    processes.beforeHold = [this](pid_t pid) {
        processes.exit(pid, 0);
        processes.addServer(pid, FakeEventLoop::epoch + 5s);
        processes.beforeHold = nullptr;
    };
    auto& s = make();
    s.startSupervising();
    EXPECT_EQ(s.serverPid(), 0);
    EXPECT_FALSE(std::filesystem::exists(recordFile()));
    // Rejection must also let go of the process that was held for the second look.
    EXPECT_EQ(processes.heldCount(), 0);
    s.stop();
    EXPECT_TRUE(processes.signalsSent().empty());
}

// A launcher killed after the spawn but before its record was in place: its successor finds
// the server by its program and by what it was told, and records it, making the record's
// folder if need be; helpers of the server and servers of other homes are not taken.
TEST_F(Record, ServerNoRecordNamesIsStillFound) {
    launched();
    const pid_t server = child();
    supervisor.reset();
    probe->asked.clear();
    // Removes the record together with its folder, so adoption has to rely on the process list and
    // then create both again.
    std::filesystem::remove_all(home.dataHome());
    const SpawnRequest& spawned = processes.spawns().back();
    auto& helper = processes.addProcess(3000, FakeEventLoop::epoch);
    // Program and environment equal the server's; membership of the server's process group is what
    // marks this one as a helper.
    helper.group = server;
    helper.program = spawned.program;
    helper.environment = spawned.environment;
    auto& elsewhere = processes.addProcess(3001, FakeEventLoop::epoch);
    elsewhere.program = spawned.program;
    // Same program and same mark, but another HOME, so it belongs to someone else's launcher.
    elsewhere.environment = {"NERIO_ADMIN_LAUNCHER=1", "HOME=/home/someone-else"};

    auto& s = make();
    s.startSupervising();
    EXPECT_EQ(s.serverPid(), server);
    EXPECT_EQ(s.state(), SupervisorState::starting());
    // The clock has not moved since the launch, so the server's start is still the epoch.
    EXPECT_EQ(readFile(recordFile()), std::to_string(server) + "|" + ticksAtEpoch);
    EXPECT_EQ(modeOf(recordFile().parent_path()), 0700u);
    EXPECT_TRUE(probe->asked.empty());
    s.stop();
    EXPECT_EQ(processes.signalsTo(server), std::vector<int>{SIGTERM});
    EXPECT_TRUE(processes.isAlive(3000));
    EXPECT_TRUE(processes.isAlive(3001));
}

// Temporaries are known by their name, a leading dot and a suffix after server.pid, and not by
// their content: both a partial and an empty one go. A file without the dot stays.
TEST_F(Record, LeftoverTemporariesAreRemovedAtStartUp) {
    const auto folder = recordFile().parent_path();
    writeFile(folder / ".server.pid.a1B2c3", "12");
    writeFile(folder / ".server.pid.zzzzzz", "");
    writeFile(folder / "server.pid.keep", "not ours to judge");
    make().startSupervising();
    EXPECT_FALSE(std::filesystem::exists(folder / ".server.pid.a1B2c3"));
    EXPECT_FALSE(std::filesystem::exists(folder / ".server.pid.zzzzzz"));
    EXPECT_TRUE(std::filesystem::exists(folder / "server.pid.keep"));
}

// The server runs all the same; the user hears of it once, not at every relaunch.
TEST_F(Record, UnwritableRecordIsToldOnceOnStandardError) {
    // With a regular file in the folder's place, neither the folder nor the record can be created.
    writeFile(recordFile().parent_path(), "a file where the folder should be");
    ::testing::internal::CaptureStderr();
    auto& s = launched();
    loop.advance(5s);
    // Ending the child makes the supervisor launch a second one within the next second, which
    // gives it a second chance to complain.
    processes.exit(child(), 0);
    loop.advance(1s);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(spawnCount(), 2u);
    EXPECT_EQ(s.serverPid(), child());
    EXPECT_EQ(QString::fromStdString(said).count("cannot write"), 1) << said;
    EXPECT_NE(said.find(recordFile().string()), std::string::npos) << said;
}

// kill(2) reads pid 0 as our own process group and -1 as every process we may signal, so
// such a record must never reach it.
TEST_F(Record, NonPositivePidIsRejectedWithoutSignalling) {
    for (const pid_t pid : {0, -1, -4242}) {
        SCOPED_TRACE(pid);
        // The fake holds a server with this very pid and start time, so nothing but the sign of
        // the pid can cause the rejection.
        processes.addServer(pid, FakeEventLoop::epoch);
        writeFile(recordFile(), std::to_string(pid) + "|" + ticksAtEpoch);
        auto& s = make();
        s.startSupervising();
        EXPECT_EQ(s.serverPid(), 0);
        EXPECT_FALSE(std::filesystem::exists(recordFile()));
        s.stop();
        EXPECT_TRUE(processes.signalsSent().empty());
        supervisor.reset();
    }
}

// A record that cannot be read as text is neither adopted nor deleted, unlike one that reads well
// but is malformed or out of date.
TEST_F(Record, UnreadableRecordIsLeftAlone) {
    // A folder where the file should be, and bytes that are not UTF-8.
    std::filesystem::create_directories(recordFile());
    make().startSupervising();
    EXPECT_TRUE(std::filesystem::is_directory(recordFile()));
    supervisor.reset();
    std::filesystem::remove(recordFile());

    processes.addServer(4242, FakeEventLoop::epoch);
    // Without the last byte this record would be adopted, as pid and start time both match the
    // server.
    writeFile(recordFile(), std::string("4242|") + ticksAtEpoch + "\xff");
    auto& s = make();
    s.startSupervising();
    EXPECT_EQ(s.serverPid(), 0);
    EXPECT_EQ(readFile(recordFile()), std::string("4242|") + ticksAtEpoch + "\xff");
}

// Looking for a record must not create its folder as a side effect.
TEST_F(Record, NoRecordCreatesNothing) {
    make().startSupervising();
    EXPECT_FALSE(std::filesystem::exists(recordFile().parent_path()));
}

// The second on the clock before the launch shows up as 10,000,000 extra ticks, which proves that
// the child's own start is recorded. File and folder are open to the owner alone.
TEST_F(Record, LaunchWritesAPrivateRecordOfTheChild) {
    loop.advance(1s);
    launched();
    const auto text = readFile(recordFile());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, std::to_string(child()) + "|638396640010000000");
    EXPECT_EQ(modeOf(recordFile()), 0600u);
    EXPECT_EQ(modeOf(recordFile().parent_path()), 0700u);
}

// Without a start time no valid record can be made, so the launch goes ahead and leaves the old
// file untouched.
TEST_F(Record, ChildWithUnreadableStartTimeRunsUnrecorded) {
    writeFile(recordFile(), "older");
    processes.childStartTimesReadable(false);
    launched();
    EXPECT_EQ(spawnCount(), 1u);
    EXPECT_EQ(readFile(recordFile()), "older");
}

// A record left behind would name a pid that the system may hand to another process.
TEST_F(Record, ExitDeletesTheRecord) {
    launched();
    loop.advance(5s);
    ASSERT_TRUE(std::filesystem::exists(recordFile()));
    processes.exit(child(), 1);
    loop.runPending();
    EXPECT_FALSE(std::filesystem::exists(recordFile()));
}

TEST_F(Record, ServerLeftRunningIsAdoptedByTheNextSupervisor) {
    launched();
    const pid_t server = child();
    supervisor.reset(); // the launcher went away without stopping its server
    EXPECT_TRUE(processes.isAlive(server));
    auto& s = make();
    s.startSupervising();
    EXPECT_EQ(s.serverPid(), server);
    EXPECT_EQ(spawnCount(), 1u);
    s.stop();
    // Exactly one SIGTERM, from stop(): destroying the first supervisor sent none.
    EXPECT_EQ(processes.signalsTo(server), std::vector<int>{SIGTERM});
    EXPECT_FALSE(std::filesystem::exists(recordFile()));
}

} // namespace
} // namespace nerio
