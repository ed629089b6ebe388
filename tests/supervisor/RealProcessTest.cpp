// The supervisor on Qt's loop with real children: proves the seams tell the truth.
#include "FakeDesktop.h"
#include "FakeProbe.h"
#include "LinuxProcesses.h"
#include "PosixSpawner.h"
#include "ProcessRecord.h"
#include "QtEventLoop.h"
#include "ServerProbe.h"
#include "ServerSupervisor.h"
#include "TempHome.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <csignal>
#include <dirent.h>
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

// The system's processes, except that a pid may seem to change hands each time it is held.
class ProcessesWithReuse : public LinuxProcesses {
public:
    std::unique_ptr<HeldProcess> hold(pid_t pid, EndHandler onEnd) override {
        if (reuseWhenHeld)
            startedLater += 5s;
        return LinuxProcesses::hold(pid, std::move(onEnd));
    }
    std::optional<std::chrono::microseconds> startTime(pid_t pid) override {
        auto started = LinuxProcesses::startTime(pid);
        if (started)
            *started += startedLater;
        return started;
    }

    bool reuseWhenHeld = false;
    std::chrono::microseconds startedLater{};
};

class RealProcesses : public ::testing::Test {
public:
    RealProcesses() {
        home.setEnv("NERIO_ADMIN_SERVER_PATH", NERIO_STAND_IN_SERVER);
        // Never listens during a test, so tests running side by side share no port.
        home.setEnv("STAND_IN_LISTEN_AFTER", "100000");
    }

    ServerSupervisor& make(std::unique_ptr<Probe> realProbe = {}) {
        supervisor = std::make_unique<ServerSupervisor>(
            ServerSupervisor::Services{loop, spawner, processes, desktop,
                                       realProbe ? std::move(realProbe)
                                                 : std::make_unique<FakeProbe>(loop, probe)},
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
    // The pid a line "<prefix><pid>" of the log names, or 0.
    pid_t pidInLog(const std::string& prefix) const {
        const std::string text = log();
        const auto at = text.rfind(prefix);
        return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + prefix.size());
    }
    // Until the server has said it runs, a SIGTERM could end it before it handles SIGTERM.
    bool serverSaidHello(pid_t pid) const {
        return log().find("stand-in server pid=" + std::to_string(pid) + " ") != std::string::npos;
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
    ProcessesWithReuse processes;
    FakeDesktop desktop;
    std::shared_ptr<FakeProbe::Log> probe = std::make_shared<FakeProbe::Log>();
    std::unique_ptr<ServerSupervisor> supervisor;
};

int openDescriptors() {
    int count = 0;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(folder))
            count += entry->d_name[0] != '.' ? 1 : 0;
        ::closedir(folder);
    }
    return count;
}

// A flood of starts and restarts from the bus must not open a socket each: one probe is in
// flight, and once it has ended at most its kept connection stays open.
TEST_F(RealProcesses, StartFloodKeepsOneProbeOnRealSockets) {
    QTcpServer other; // another server answers at the URL, so nothing is launched
    int requests = 0;
    QObject::connect(&other, &QTcpServer::pendingConnectionAvailable, [&] {
        while (QTcpSocket* socket = other.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &requests] {
                if (socket->readAll().contains("\r\n\r\n")) {
                    ++requests;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
                }
            });
        }
    });
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost));
    std::filesystem::create_directories(home.dataDir());
    std::ofstream(home.dataDir() / "appsettings.json")
        << R"({"Urls": "http://127.0.0.1:)" << other.serverPort() << R"("})";

    auto& s = make(std::make_unique<ServerProbe>());
    const int before = openDescriptors();
    for (int i = 0; i < 10000; ++i) {
        s.start();
        s.restart();
    }
    loop.runUntil(20ms, [] { return false; });
    EXPECT_LE(openDescriptors(), before + 2) << "one probe's socket, and the server's end";
    ASSERT_TRUE(waitFor([&] { return s.state().kind() == SupervisorState::Case::external; }));
    loop.runUntil(50ms, [] { return false; });
    EXPECT_EQ(requests, 1);
    EXPECT_LE(openDescriptors(), before + 2) << "the kept connection, and the server's end";
}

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
    // Recorded 0.9 s off, as a clock that differs a little between two reads may show it.
    const auto started = processes.startTime(pid);
    ASSERT_TRUE(started);
    const auto shifted = ProcessRecord{pid, *ProcessRecord::ticksFromUnixTime(*started) - 9000000};
    std::ofstream(recordFile()) << shifted.text().toStdString();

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
    // A process that has ended, and this very process, which is no server, with a start time
    // 1.5 s off and 0.9 s off.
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
        {{::getpid(), ours - 9000000}, false}, // close enough, but no server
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

// A process that is no server of ours, named by the record with its start time 0.9 s off:
// one of this user without the launcher's mark, and (to a launcher run as root) one of
// another user. Neither is adopted nor signalled, and the record goes.
TEST_F(RealProcesses, RecordNamingAnUnrelatedProcessIsDeleted) {
    struct Case {
        const char* what;
        uid_t user;
    };
    std::vector<Case> cases{{"ours, no server", ::getuid()}};
    if (::getuid() == 0)
        cases.push_back({"another user's", 65534});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
        char* const env[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
        const pid_t sleeper = ::fork();
        ASSERT_GE(sleeper, 0);
        if (sleeper == 0) {
            if (::setuid(c.user) == 0)
                ::execve("/bin/sleep", argv, env);
            ::_exit(127);
        }
        std::optional<std::chrono::microseconds> started;
        const auto sleep = std::filesystem::canonical("/bin/sleep");
        ASSERT_TRUE(waitFor([&] {
            // Its start time is the fork's; its identity is the sleep's once exec is done.
            std::error_code error;
            started = processes.startTime(sleeper);
            return std::filesystem::read_symlink("/proc/" + std::to_string(sleeper) + "/exe",
                                                 error) == sleep;
        }));
        ASSERT_TRUE(started);
        std::filesystem::create_directories(recordFile().parent_path());
        std::ofstream(recordFile())
            << ProcessRecord{sleeper, *ProcessRecord::ticksFromUnixTime(*started) + 9000000}
                   .text()
                   .toStdString();

        auto& s = make();
        s.startSupervising();
        EXPECT_EQ(s.serverPid(), 0);
        EXPECT_FALSE(std::filesystem::exists(recordFile()));
        s.stop();
        EXPECT_EQ(::waitpid(sleeper, nullptr, WNOHANG), 0) << "the process was ended";
        supervisor.reset();
        probe->pending.clear();
        ::kill(sleeper, SIGKILL);
        ::waitpid(sleeper, nullptr, 0);
    }
}

// A held adopted server killed from outside is missed at once, long before the first health
// check, and a start made right after never brings its pid back.
TEST_F(RealProcesses, AdoptedServerKilledFromOutsideIsHandledAtOnce) {
    const pid_t first = launched().serverPid();
    supervisor.reset();
    probe->asked.clear();
    home.setEnv("STAND_IN_EXIT_AFTER", "0.5");
    home.setEnv("STAND_IN_EXIT_CODE", "3");

    auto& s = make();
    s.startSupervising();
    ASSERT_EQ(s.serverPid(), first);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return s.serverPid() != first; }));
    EXPECT_TRUE(probe->asked.empty()) << "no health check was needed to see it";
    EXPECT_GT(s.serverPid(), 0);
    EXPECT_EQ(s.state(), SupervisorState::restarting());

    ASSERT_TRUE(waitFor([&] { return ::kill(first, 0) != 0; })); // reaped now
    s.start();
    probe->answerAll(false);
    const auto asked = probe->asked.size();
    EXPECT_TRUE(waitFor([&] {
        return s.state() == SupervisorState::failed("exited with code 3, retrying in 2 s");
    })) << s.state().label().toStdString();
    EXPECT_EQ(s.serverPid(), 0) << "not the dead adopted pid";
    EXPECT_EQ(s.crashCount(), 1);
    ASSERT_TRUE(waitFor([&] { return probe->asked.size() > asked; })); // the first health check
    EXPECT_GE(s.crashCount(), 1) << "the dead pid's end is not taken for a clean exit";
    EXPECT_NE(s.serverPid(), first);
    s.stop();
}

// The record is right, but by the time the pid is held it belongs to a process that started
// later: nothing is adopted, and that process is never signalled.
TEST_F(RealProcesses, PidReusedBeforeItIsHeldIsNotAdopted) {
    const pid_t server = launched().serverPid();
    ASSERT_TRUE(waitFor([&] { return serverSaidHello(server); }));
    supervisor.reset();
    processes.reuseWhenHeld = true;
    auto& s = make();
    s.startSupervising();
    EXPECT_EQ(s.serverPid(), 0);
    EXPECT_FALSE(std::filesystem::exists(recordFile()));
    EXPECT_EQ(s.state(), SupervisorState::starting()) << "a start of its own instead";
    supervisor.reset();
    EXPECT_EQ(::kill(server, 0), 0);
    ::kill(server, SIGKILL);
}

// A launcher killed before its record was in place: the next one still finds its server.
TEST_F(RealProcesses, ServerNoRecordNamesIsAdopted) {
    const pid_t server = launched().serverPid();
    supervisor.reset();
    std::filesystem::remove(recordFile());
    auto& s = make();
    s.startSupervising();
    EXPECT_EQ(s.serverPid(), server);
    std::ifstream in(recordFile());
    const auto record =
        ProcessRecord::parse(QString::fromStdString(std::string(std::istreambuf_iterator(in), {})));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->pid, server);
    s.stop();
    EXPECT_TRUE(waitFor([&] { return ::kill(server, 0) != 0; }));
}

// Answers, then dies, again and again: each answer ends the crash series, so every relaunch
// comes 2 s after the crash. It lives long enough for a health check to find it.
TEST_F(RealProcesses, FlappingServerIsRelaunchedAfterTwoSecondsEveryTime) {
    home.setEnv("STAND_IN_EXIT_AFTER", "3.5");
    home.setEnv("STAND_IN_EXIT_CODE", "1");
    auto& s = make();
    s.startSupervising();
    probe->answer(false);
    probe->autoAnswer = true;
    const auto failed = SupervisorState::failed("exited with code 1, retrying in 2 s");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(waitFor([&] { return s.state() == SupervisorState::running(); }))
            << s.state().label().toStdString();
        EXPECT_EQ(s.crashCount(), 0);
        EXPECT_TRUE(waitFor([&] { return s.state() == failed; }))
            << s.state().label().toStdString();
        EXPECT_EQ(s.crashCount(), 1);
    }
    s.stop();
}

// A server and its helper both ignore SIGTERM while 2,000 stop notifications and fifty calls
// that wait for the end arrive: no stop waits inside another, every caller hears of the end
// once, and the kill takes the helper too.
TEST_F(RealProcesses, StopStormAgainstAStubbornServerWithAHelper) {
    home.setEnv("STAND_IN_IGNORE_SIGTERM", "1");
    home.setEnv("STAND_IN_HELPER", "1");
    auto& s = launched();
    const pid_t server = s.serverPid();
    pid_t helper = 0;
    ASSERT_TRUE(waitFor([&] {
        helper = pidInLog("stand-in helper pid=");
        return helper > 0 && serverSaidHello(server);
    }));

    int depth = 0;
    int deepest = 0;
    int heard = 0;
    const auto stopCalled = [&](std::function<void()> done) {
        deepest = std::max(deepest, ++depth);
        s.stop(std::move(done));
        --depth;
    };
    for (int i = 0; i < 2000; ++i)
        loop.post([&, i] {
            stopCalled(i % 40 == 0 ? std::function<void()>([&] { ++heard; }) : nullptr);
        });
    stopCalled([&] { ++heard; });
    EXPECT_EQ(deepest, 2) << "each later stop returned at once";
    EXPECT_EQ(heard, 51);
    EXPECT_EQ(s.state(), SupervisorState::stopped());
    EXPECT_TRUE(waitFor([&] { return ::kill(server, 0) != 0; }));
    EXPECT_TRUE(waitFor([&] { return ::kill(helper, 0) != 0; })) << "the helper outlived it";
    if (::kill(helper, 0) == 0)
        ::kill(helper, SIGKILL);
}

// A script restarting the server by hand: Stop, then Start a moment later, while the old server
// is still going. The Start is not lost, and nothing is killed.
TEST_F(RealProcesses, StartRightAfterStopAlwaysEndsWithANewServer) {
    auto& s = launched();
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        const pid_t old = s.serverPid();
        ASSERT_GT(old, 0);
        ASSERT_TRUE(waitFor([&] { return serverSaidHello(old); }));
        loop.post([&] { s.stop(); });
        loop.post([&] { s.start(); });
        ASSERT_TRUE(waitFor([&] { return !probe->pending.empty(); }));
        probe->answer(false);
        EXPECT_EQ(s.state(), SupervisorState::starting());
        EXPECT_NE(s.serverPid(), old);
        EXPECT_TRUE(waitFor([&] { return ::kill(old, 0) != 0; }));
    }
    const auto ended = QString::fromStdString(log()).count("stand-in server stopping on SIGTERM");
    EXPECT_EQ(ended, 50) << "each old server ended by its SIGTERM";
    s.stop();
}

// The program is briefly missing, as during an update of the main application: nothing
// starts once it is back until the user asks.
TEST_F(RealProcesses, ProgramThatAppearsLaterStartsOnlyWhenAsked) {
    const auto later = home.root() / "later" / "NerioAdmin";
    home.setEnv("NERIO_ADMIN_SERVER_PATH", later.string());
    auto& s = launched();
    const auto missing = SupervisorState::failed("the server program wasn't found at " +
                                                 QString::fromStdString(later));
    EXPECT_EQ(s.state(), missing);
    std::filesystem::create_directories(later.parent_path());
    std::filesystem::create_symlink(NERIO_STAND_IN_SERVER, later);
    loop.runUntil(2500ms, [] { return false; }); // past where a first retry would fall
    EXPECT_EQ(s.state(), missing);
    EXPECT_EQ(s.serverPid(), 0);
    EXPECT_EQ(headerCount(), 1);
    s.start();
    ASSERT_TRUE(probe->answer(false));
    EXPECT_GT(s.serverPid(), 0);
    EXPECT_EQ(s.state(), SupervisorState::starting());
    s.stop();
}

} // namespace
} // namespace nerio

#endif
