/*
 * Checks a launch from end to end: what the log gets, what the child is given and how a launch
 * that can't go ahead is reported. The expected results rely on a fixed order of steps: move an
 * oversized log aside, write a header, look for the program, then spawn. A failure at one step
 * stops the rest and leaves the state at failed until start() is called. Further tests cover how
 * the program and the main application are located and what the two folder commands open.
 */
#include "SupervisorFixture.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace nerio {
namespace {

using Launch = SupervisorFixture;

// Builds the header exactly as the log must hold it. The leading line break sets it off from
// server output that ended without one, and the two === marks let a test count headers.
std::string header(const std::filesystem::path& program, const char* when) {
    return "\n=== Nerio Admin launcher 1.2.3 starting " + program.string() + " at " + when +
           " ===\n";
}

TEST_F(Launch, PreparesTheChild) {
    home.setEnv("NERIO_ADMIN_LAUNCHER", "0");
    launched();
    ASSERT_EQ(spawnCount(), 1u);
    const SpawnRequest& request = processes.spawns()[0];
    EXPECT_EQ(request.program, program);
    EXPECT_EQ(request.workingDirectory, program.parent_path());
    // The variable is already set to 0 in the launcher's environment. One exact match here and one
    // match by name below prove that the value was replaced and not added as a second entry.
    EXPECT_EQ(std::count(request.environment.begin(), request.environment.end(),
                         "NERIO_ADMIN_LAUNCHER=1"),
              1);
    EXPECT_EQ(
        std::count_if(request.environment.begin(), request.environment.end(),
                      [](const std::string& e) { return e.starts_with("NERIO_ADMIN_LAUNCHER="); }),
        1);
    EXPECT_NE(std::find(request.environment.begin(), request.environment.end(),
                        "HOME=" + home.root().string()),
              request.environment.end());
    EXPECT_GE(request.outputFd, 0);
    // The request keeps the number after the spawn, and F_GETFD on a closed descriptor returns -1.
    // Copies left open would pile up over relaunches.
    EXPECT_EQ(::fcntl(request.outputFd, F_GETFD), -1) << "our copy of the log is closed";
}

TEST_F(Launch, AppendsAHeaderForEveryLaunch) {
    launched();
    // The 61 s show up as 00:01:01 in the second header, and they are past the one-second launch
    // spacing, so the relaunch is immediate.
    loop.advance(61s);
    writeFile(logFile(), readFile(logFile()).value() + "server says hi\n");
    processes.exit(child(), 0);
    loop.runPending();
    EXPECT_EQ(spawnCount(), 2u);
    EXPECT_EQ(readFile(logFile()), header(program, "2024-01-01 00:00:00 +0000") +
                                       "server says hi\n" +
                                       header(program, "2024-01-01 00:01:01 +0000"));
    EXPECT_EQ(modeOf(logFile()), 0600u);
    EXPECT_EQ(modeOf(logFolder()), 0700u);
}

TEST_F(Launch, RotatesOnlyALogOverTwentyMebibytes) {
    constexpr off_t limit = 20 * 1024 * 1024;
    // 20 MiB is 20971520 bytes. A log of just that size is kept and grows by one header; one byte
    // more moves it to server.1.log, over the older one.
    for (const off_t size : {limit, limit + 1}) {
        SCOPED_TRACE(size);
        std::filesystem::create_directories(logFolder());
        writeFile(logFolder() / "server.1.log", "older generation");
        writeFile(logFile(), "");
        std::filesystem::resize_file(logFile(), static_cast<std::uintmax_t>(size)); // sparse
        launched();
        const bool rotated = size > limit;
        EXPECT_EQ(std::filesystem::file_size(logFolder() / "server.1.log"),
                  rotated ? static_cast<std::uintmax_t>(size) : 16u);
        EXPECT_EQ(std::filesystem::file_size(logFile()),
                  (rotated ? 0u : static_cast<std::uintmax_t>(size)) +
                      header(program, "2024-01-01 00:00:00 +0000").size());
        supervisor.reset();
    }
}

TEST_F(Launch, RotatesWithNoOlderGeneration) {
    writeFile(logFile(), "");
    std::filesystem::resize_file(logFile(), 20 * 1024 * 1024 + 1);
    launched();
    EXPECT_EQ(std::filesystem::file_size(logFolder() / "server.1.log"), 20u * 1024 * 1024 + 1);
    EXPECT_EQ(readFile(logFile()), header(program, "2024-01-01 00:00:00 +0000"));
}

struct FailureCase {
    const char* what;
    std::function<void(SupervisorFixture&)> arrange;
    std::function<QString(SupervisorFixture&)> message;
    // False when the log itself is what fails. With true, the header was written before the
    // program was looked for or spawned.
    bool headerWritten;
};

TEST_F(Launch, FailuresShowWhyAndLaunchNothing) {
    const FailureCase cases[] = {
        {"program missing", [](SupervisorFixture& f) { std::filesystem::remove(f.program); },
         [](SupervisorFixture& f) {
             return "the server program wasn't found at " + QString::fromStdString(f.program);
         },
         true},
        {"program not executable",
         [](SupervisorFixture& f) {
             std::filesystem::permissions(f.program, std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_write);
         },
         [](SupervisorFixture& f) {
             return "the server program wasn't found at " + QString::fromStdString(f.program);
         },
         true},
        {"program is a folder",
         [](SupervisorFixture& f) {
             // A folder usually has the execute bit, which means search there, so a test of that
             // bit alone would take it for a program.
             std::filesystem::remove(f.program);
             std::filesystem::create_directories(f.program);
         },
         [](SupervisorFixture& f) {
             return "the server program wasn't found at " + QString::fromStdString(f.program);
         },
         true},
        {"spawn fails",
         [](SupervisorFixture& f) { f.processes.failNextSpawn("Exec format error"); },
         [](SupervisorFixture&) { return QStringLiteral("Exec format error"); }, true},
        {"log folder below a file",
         [](SupervisorFixture& f) { f.writeFile(f.home.stateHome() / "Logs", "a file"); },
         [](SupervisorFixture&) { return QStringLiteral("Not a directory"); }, false},
        {"log is a folder",
         [](SupervisorFixture& f) { std::filesystem::create_directories(f.logFile()); },
         [](SupervisorFixture&) { return QStringLiteral("Is a directory"); }, false},
    };
    // Every case spends two minutes on the fake clock, so the headers are stamped 00:00, 00:02 and
    // so on up to 00:10 for the sixth.
    int minute = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string stamp = QStringLiteral("2024-01-01 00:%1:00 +0000")
                                      .arg(minute, 2, 10, QChar(u'0'))
                                      .toStdString();
        minute += 2;
        c.arrange(*this);
        // A launch that fails must not overwrite or delete the record, since it has no pid to put
        // there.
        writeFile(recordFile(), "left by someone");
        auto& s = launched();
        EXPECT_EQ(s.state(), SupervisorState::failed(c.message(*this)));
        EXPECT_EQ(s.state().label(), "Nerio Admin stopped: " + c.message(*this));
        EXPECT_EQ(s.serverPid(), 0);
        EXPECT_EQ(readFile(recordFile()), "left by someone");
        if (c.headerWritten) {
            EXPECT_EQ(readFile(logFile()), header(program, stamp.c_str()));
        }
        // The user starts again; nothing else does, however long it takes.
        loop.advance(2min);
        EXPECT_EQ(s.state(), SupervisorState::failed(c.message(*this)));
        if (c.headerWritten) {
            EXPECT_EQ(readFile(logFile()), header(program, stamp.c_str())) << "no second try";
        }
        // Undoes the arrangement for the next case: the blocked or filled log folder goes, and the
        // program comes back as an executable file. remove_all is used because one case leaves a
        // folder in the program's place.
        supervisor.reset();
        std::filesystem::remove_all(home.stateHome());
        std::filesystem::remove_all(program);
        writeFile(program, "#!/bin/sh\n");
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }
    EXPECT_EQ(spawnCount(), 1u) << "only the spawn that failed by itself was attempted";
}

// A program missing while the main application is updated stays a failure until the user
// starts again, even once the program is back.
TEST_F(Launch, FailedLaunchWaitsForTheUser) {
    std::filesystem::remove(program);
    auto& s = launched();
    const auto missing = SupervisorState::failed("the server program wasn't found at " +
                                                 QString::fromStdString(program));
    EXPECT_EQ(s.state(), missing);
    writeFile(program, "#!/bin/sh\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // Ten minutes is beyond the longest crash back-off of 60 s: a failed launch gets no retry of
    // its own, unlike a crash.
    loop.advance(10min);
    EXPECT_EQ(s.state(), missing);
    EXPECT_EQ(spawnCount(), 0u);
    EXPECT_EQ(QString::fromStdString(readFile(logFile()).value_or("")).count("==="), 2)
        << "one header: one try";
    EXPECT_EQ(s.crashCount(), 0) << "not a crash";
    s.start();
    probe->answer(false);
    EXPECT_EQ(spawnCount(), 1u);
    EXPECT_EQ(s.serverPid(), child());
    EXPECT_EQ(s.state(), SupervisorState::starting());
}

// A log that cannot take the header cannot take the server's output either.
TEST_F(Launch, FullDiskFailsTheLaunchAndKeepsTheLog) {
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    std::filesystem::create_directories(logFolder());
    // Opening /dev/full works but writing to it fails with ENOSPC, so the launch gets as far as
    // the header and stops there.
    std::filesystem::create_symlink("/dev/full", logFile());
    writeFile(logFolder() / "server.1.log", "older generation");
    auto& s = launched();
    EXPECT_EQ(s.state(), SupervisorState::failed("No space left on device"));
    EXPECT_EQ(spawnCount(), 0u);
    EXPECT_TRUE(std::filesystem::is_symlink(logFile()));
    EXPECT_EQ(readFile(logFolder() / "server.1.log"), "older generation");
}

TEST_F(Launch, FindsTheServerInsideTheMainApplication) {
    struct Case {
        std::optional<std::string> variable;
        std::filesystem::path expected;
    };
    const auto inBundle = home.root() / "Main.app" / "Contents" / "MacOS" / "server" / "NerioAdmin";
    const auto cwd = std::filesystem::current_path();
    // An unset and an empty variable both give the path inside the main application, a relative
    // one is resolved against the current directory, and an absolute one is used as it is.
    const Case cases[] = {
        {std::nullopt, inBundle},
        {"", inBundle},
        {"relative/server", cwd / "relative/server"},
        {"/opt/server", "/opt/server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable.value_or("(unset)"));
        home.setEnv("NERIO_ADMIN_SERVER_PATH", c.variable);
        auto& s = launched();
        // No program is expected at these paths, so the failure message is where the chosen path
        // can be read.
        EXPECT_EQ(s.state(), SupervisorState::failed("the server program wasn't found at " +
                                                     QString::fromStdString(c.expected)));
        supervisor.reset();
    }
    // The variable still holds /opt/server here, so the main application is found from the
    // bundle's location and not from the server's path.
    EXPECT_EQ(make().mainAppURL(),
              QUrl::fromLocalFile(QString::fromStdString(home.root().string() + "/Main.app/")));
}

TEST_F(Launch, MainApplicationIsFourFoldersUp) {
    struct Case {
        const char* bundle;
        const char* mainApp;
    };
    // From L.app the steps up are LoginItems, Library, Contents and Main.app. A slash at the end
    // is no extra level, and /a/b/c, with three levels, stops at the root.
    const Case cases[] = {
        {"/Applications/Main.app/Contents/Library/LoginItems/L.app",
         "file:///Applications/Main.app/"},
        {"/Applications/Main.app/Contents/Library/LoginItems/L.app/",
         "file:///Applications/Main.app/"},
        {"/a/b/c", "file:///"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bundle);
        auto where = locations();
        where.bundle = c.bundle;
        ServerSupervisor s(
            {loop, processes, processes, desktop, std::make_unique<FakeProbe>(loop, probe)}, where);
        EXPECT_EQ(s.mainAppURL(), QUrl(c.mainApp));
    }
}

using Folders = SupervisorFixture;

TEST_F(Folders, ShowLogsOpensTheLogOrElseItsFolder) {
    auto& s = make();
    // With no log yet, showing the logs creates the folder, private to its owner, and opens it;
    // once the log exists, the second call opens the file.
    s.showLogs();
    EXPECT_TRUE(std::filesystem::is_directory(logFolder()));
    EXPECT_EQ(modeOf(logFolder()), 0700u);
    writeFile(logFile(), "x");
    s.showLogs();
    EXPECT_EQ(desktop.opened,
              (std::vector<QUrl>{QUrl::fromLocalFile(QString::fromStdString(logFolder())),
                                 QUrl::fromLocalFile(QString::fromStdString(logFile()))}));
}

TEST_F(Folders, ShowConfigFolderCreatesTheDataFolder) {
    auto& s = make();
    s.showConfigFolder();
    EXPECT_TRUE(std::filesystem::is_directory(home.dataDir()));
    EXPECT_EQ(desktop.opened,
              std::vector<QUrl>{QUrl::fromLocalFile(QString::fromStdString(home.dataDir()))});
    EXPECT_EQ(s.state(), SupervisorState::stopped());
}

} // namespace
} // namespace nerio
