/*
 * Gives supervisor tests a ServerSupervisor wired to a fake loop, processes, desktop and probe,
 * with paths inside a temporary home. The constructor prepares the server program and the
 * environment; a test then adjusts the fakes and calls make() or launched(). From there it drives
 * the supervisor through the loop and the probe's answers, and reads the outcome from the fakes,
 * the files and the signal counters.
 */
#pragma once

#include "FakeDesktop.h"
#include "FakeEventLoop.h"
#include "FakeProbe.h"
#include "FakeProcesses.h"
#include "ServerSupervisor.h"
#include "TempHome.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace nerio {

using namespace std::chrono_literals;

// GoogleTest finds this by argument-dependent lookup, so a failed comparison prints, for example,
// failed("x") instead of raw bytes.
inline void PrintTo(const SupervisorState& state, std::ostream* out) {
    *out << state.name().toStdString() << "(\"" << state.message().toStdString() << "\")";
}

// One supervisor on virtual time, with fake processes and probe, in a private temporary home.
// The server program is an executable file inside the home.
class SupervisorFixture : public ::testing::Test {
public:
    SupervisorFixture() {
        program = home.root() / "server" / "NerioAdmin";
        std::filesystem::create_directories(program.parent_path());
        writeFile(program, "#!/bin/sh\n");
        // Grants the owner read, write and execute, since a plain new file would not be
        // executable.
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        home.setEnv("NERIO_ADMIN_SERVER_PATH", program.string());
    }

    // Built anew at each call, so a changed logLimit counts only for supervisors made afterwards.
    ServerSupervisor::Locations locations() const {
        return {home.stateHome() / "Logs" / "NerioAdmin",
                home.dataHome() / "nerio-admin-desktop" / "server.pid",
                home.root() / "Main.app" / "Contents" / "Library" / "LoginItems" /
                    "NerioAdminLauncher.app",
                "1.2.3", logLimit};
    }

    // The new supervisor is constructed before the assignment destroys the old one. A test that
    // needs the old one gone first must call supervisor.reset() itself. The counters carry on from
    // one supervisor to the next.
    ServerSupervisor& make() {
        supervisor = std::make_unique<ServerSupervisor>(
            ServerSupervisor::Services{loop, processes, processes, desktop,
                                       std::make_unique<FakeProbe>(loop, probe)},
            locations());
        // Stores the state still in force when the signal arrives, so tests can check that it
        // comes ahead of the change.
        QObject::connect(supervisor.get(), &ServerSupervisor::willChange, [this] {
            ++willChanges;
            seenBeforeChange.push_back(supervisor->state());
        });
        QObject::connect(supervisor.get(), &ServerSupervisor::detailsChanged,
                         [this] { ++detailsChanges; });
        return *supervisor;
    }

    // A supervisor whose start() found nothing at the URL and launched a child.
    ServerSupervisor& launched() {
        make().start();
        probe->answer(false);
        return *supervisor;
    }

    // Lets the server run for a while, then brings the state to `running`.
    void answerHealth(bool ok) {
        // Work already due runs first so that a probe it starts gets its answer too; the second
        // pass handles what the answers set off.
        loop.runPending();
        probe->answerAll(ok);
        loop.runPending();
    }

    // Names the latest child, so its value changes with a relaunch; keep a copy to follow an
    // earlier one.
    pid_t child() const { return processes.lastChild(); }
    std::size_t spawnCount() const { return processes.spawns().size(); }

    std::filesystem::path logFolder() const { return locations().logFolder; }
    std::filesystem::path logFile() const { return logFolder() / "server.log"; }
    std::filesystem::path recordFile() const { return locations().recordFile; }

    // Creates missing parent folders and replaces old content. The temporary stream closes at the
    // end of its statement, so the text is in the file on return.
    static void writeFile(const std::filesystem::path& file, const std::string& content) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    }
    // A file that cannot be opened gives nullopt, which differs from the empty string of an empty
    // file.
    static std::optional<std::string> readFile(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The mask drops the file type, so 0100600 becomes 0600. A path that cannot be examined gives
    // 0.
    static mode_t modeOf(const std::filesystem::path& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
    }

    TempHome home;
    FakeEventLoop loop;
    FakeProcesses processes{loop};
    FakeDesktop desktop;
    // Shared with the FakeProbe that each supervisor owns, so questions and answers stay within
    // reach after the probe is gone.
    std::shared_ptr<FakeProbe::Log> probe = std::make_shared<FakeProbe::Log>();
    std::filesystem::path program;
    std::uint64_t logLimit = LogTrimmer::defaultLimit;
    // Declared after the fakes it is given, and therefore destroyed before them.
    std::unique_ptr<ServerSupervisor> supervisor;
    int willChanges = 0;
    int detailsChanges = 0;
    std::vector<SupervisorState> seenBeforeChange;
};

} // namespace nerio
