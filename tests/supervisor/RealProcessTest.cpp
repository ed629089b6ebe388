// The supervisor on Qt's loop with real children: proves the seams tell the truth.
#include "FakeDesktop.h"
#include "FakeProbe.h"
#include "LinuxProcesses.h"
#include "PosixSpawner.h"
#include "ProcessRecord.h"
#include "QtEventLoop.h"
#include "ServerSupervisor.h"
#include "TempHome.h"

#include <QRegularExpression>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef NERIO_STAND_IN_SERVER

namespace nerio {
namespace {

using namespace std::chrono_literals;

// Waits end as soon as their condition holds; the limit only keeps a broken build from hanging.
constexpr auto patience = 30s;

class RealProcesses : public ::testing::Test {
public:
    RealProcesses() {
        home.setEnv("NERIO_ADMIN_SERVER_PATH", NERIO_STAND_IN_SERVER);
        // Never listens during a test, so tests running side by side share no port.
        home.setEnv("STAND_IN_LISTEN_AFTER", "100000");
    }

    ServerSupervisor& make() {
        supervisor = std::make_unique<ServerSupervisor>(
            ServerSupervisor::Services{loop, spawner, processes, desktop,
                                       std::make_unique<FakeProbe>(loop, probe)},
            ServerSupervisor::Locations{home.stateHome() / "Logs" / "NerioAdmin",
                                        home.dataHome() / "nerio-admin-desktop" / "server.pid",
                                        home.root() / "a" / "b" / "c" / "d", "9.9"});
        return *supervisor;
    }

    // start() with nothing answering at the URL: a launch.
    ServerSupervisor& launched() {
        make().start();
        EXPECT_TRUE(probe->answer(false));
        return *supervisor;
    }

    // Serves the loop in short slices, since some conditions (a file's content, a reaped
    // pid) change without any event in this process.
    bool waitFor(const std::function<bool()>& condition) {
        const auto end = std::chrono::steady_clock::now() + patience;
        while (!condition() && std::chrono::steady_clock::now() < end)
            loop.runUntil(10ms, condition);
        return condition();
    }

    std::string log() const {
        std::ifstream in(home.stateHome() / "Logs" / "NerioAdmin" / "server.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path recordFile() const {
        return home.dataHome() / "nerio-admin-desktop" / "server.pid";
    }
    int headerCount() const {
        return static_cast<int>(QString::fromStdString(log()).count("=== Nerio Admin launcher"));
    }

    TempHome home;
    QtEventLoop loop;
    PosixSpawner spawner;
    LinuxProcesses processes;
    FakeDesktop desktop;
    std::shared_ptr<FakeProbe::Log> probe = std::make_shared<FakeProbe::Log>();
    std::unique_ptr<ServerSupervisor> supervisor;
};

TEST_F(RealProcesses, ChildGetsTheLogTheFolderAndTheEnvironment) {
    home.setEnv("NERIO_ADMIN_LAUNCHER", "7");
    auto& s = launched();
    ASSERT_EQ(s.state(), SupervisorState::starting());
    const pid_t pid = s.serverPid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitFor([&] { return log().find("NERIO_ADMIN_LAUNCHER=") != std::string::npos; }))
        << log();

    const std::string program = NERIO_STAND_IN_SERVER;
    const QRegularExpression expected(QRegularExpression::anchoredPattern(
        QStringLiteral("\\n=== Nerio Admin launcher 9\\.9 starting %1 at "
                       "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+0000 ===\\n"
                       "stand-in server pid=%2 cwd=%3 NERIO_ADMIN_LAUNCHER=1\\n")
            .arg(QRegularExpression::escape(QString::fromStdString(program)))
            .arg(pid)
            .arg(QRegularExpression::escape(
                QString::fromStdString(std::filesystem::path(program).parent_path())))));
    EXPECT_TRUE(expected.match(QString::fromStdString(log())).hasMatch()) << log();

    const auto fd = [pid](int n) {
        return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" +
                                             std::to_string(n));
    };
    EXPECT_EQ(fd(0), "/dev/null");
    EXPECT_EQ(fd(1), home.stateHome() / "Logs" / "NerioAdmin" / "server.log");
    EXPECT_EQ(fd(2), fd(1));

    s.stop();
    EXPECT_EQ(s.state(), SupervisorState::stopped());
    EXPECT_FALSE(std::filesystem::exists(recordFile()));
    EXPECT_TRUE(waitFor([&] { return ::kill(pid, 0) != 0; })) << "ended and reaped";
}

TEST_F(RealProcesses, ExitCodesReachTheSupervisor) {
    struct Case {
        const char* code;
        const char* signal;
        SupervisorState expected;
    };
    const Case cases[] = {
        {"3", nullptr, SupervisorState::failed("exited with code 3, retrying in 2 s")},
        {nullptr, "9", SupervisorState::failed("exited with code 137, retrying in 2 s")},
        {nullptr, "15", SupervisorState::failed("exited with code 143, retrying in 2 s")},
        {"0", nullptr, SupervisorState::restarting()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code ? c.code : c.signal);
        home.setEnv("STAND_IN_EXIT_AFTER", "0.05");
        home.setEnv("STAND_IN_EXIT_CODE",
                    c.code ? std::optional<std::string>(c.code) : std::nullopt);
        home.setEnv("STAND_IN_DIE_SIGNAL",
                    c.signal ? std::optional<std::string>(c.signal) : std::nullopt);
        auto& s = launched();
        const int headers = headerCount();
        const pid_t first = s.serverPid();
        if (c.expected == SupervisorState::restarting()) {
            // relaunched at once (within the launch-rate second), then exits again
            EXPECT_TRUE(waitFor([&] { return headerCount() == headers + 1; })) << log();
            EXPECT_EQ(s.state(), SupervisorState::restarting());
            EXPECT_NE(s.serverPid(), first);
            EXPECT_EQ(s.crashCount(), 0);
        } else {
            EXPECT_TRUE(waitFor([&] { return s.state() == c.expected; }))
                << s.state().label().toStdString();
            EXPECT_EQ(s.serverPid(), 0);
            EXPECT_FALSE(std::filesystem::exists(recordFile()));
        }
        s.stop();
        supervisor.reset();
    }
}

TEST_F(RealProcesses, MissingOrNonExecutableProgramFails) {
    const auto notExecutable = home.root() / "plain-file";
    std::ofstream(notExecutable) << "#!/bin/sh\n";
    for (const auto& program : {home.root() / "nowhere", notExecutable}) {
        SCOPED_TRACE(program);
        home.setEnv("NERIO_ADMIN_SERVER_PATH", program.string());
        auto& s = launched();
        EXPECT_EQ(s.state(), SupervisorState::failed("the server program wasn't found at " +
                                                     QString::fromStdString(program)));
        EXPECT_EQ(s.serverPid(), 0);
    }
    EXPECT_EQ(headerCount(), 2);
}

TEST_F(RealProcesses, ServerLeftRunningIsAdoptedByTheNextLauncher) {
    const pid_t pid = launched().serverPid();
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(recordFile()); }));
    supervisor.reset(); // dropped without stopping its server
    ASSERT_EQ(::kill(pid, 0), 0);

    auto& s = make();
    s.startSupervising();
    EXPECT_EQ(s.serverPid(), pid);
    EXPECT_EQ(s.state(), SupervisorState::starting());
    EXPECT_TRUE(probe->pending.empty());
    EXPECT_EQ(headerCount(), 1) << "no second server";

    s.stop();
    EXPECT_EQ(s.state(), SupervisorState::stopped());
    EXPECT_TRUE(waitFor([&] { return ::kill(pid, 0) != 0; }));
    EXPECT_FALSE(std::filesystem::exists(recordFile()));
}

TEST_F(RealProcesses, RecordOfAnotherProcessIsRejected) {
    // A process that has ended, and this very process with a start time 1.5 s off.
    pid_t gone = 0;
    char* const argv[] = {const_cast<char*>("true"), nullptr};
    ASSERT_EQ(::posix_spawn(&gone, "/bin/true", nullptr, nullptr, argv, environ), 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const auto started = processes.startTime(::getpid());
    ASSERT_TRUE(started);
    const std::int64_t ours = *ProcessRecord::ticksFromUnixTime(*started);

    struct Case {
        ProcessRecord record;
        bool adopted;
    };
    const Case cases[] = {
        {{gone, ours}, false},
        {{::getpid(), ours + 15000000}, false},
        {{::getpid(), ours - 9000000}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record.text().toStdString());
        std::filesystem::create_directories(recordFile().parent_path());
        std::ofstream(recordFile()) << c.record.text().toStdString();
        auto& s = make();
        s.startSupervising();
        EXPECT_EQ(s.serverPid(), c.adopted ? c.record.pid : 0);
        EXPECT_EQ(std::filesystem::exists(recordFile()), c.adopted);
        supervisor.reset(); // never stop(): that would signal this test
        probe->pending.clear();
    }
}

} // namespace
} // namespace nerio

#endif
