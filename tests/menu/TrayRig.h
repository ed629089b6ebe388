#pragma once

#include "FakeDesktop.h"
#include "FakeEventLoop.h"
#include "FakeLoginItems.h"
#include "FakeProbe.h"
#include "FakeProcesses.h"
#include "ServerSupervisor.h"
#include "StartAtLogin.h"
#include "TempHome.h"

#include <QCoreApplication>
#include <filesystem>
#include <fstream>
#include <memory>

namespace nerio {

// What the tray watches: a supervisor on virtual time, with fakes for everything it reaches,
// and the Start at Login switch.
struct TrayRig {
    TrayRig() {
        const auto program = home.root() / "server" / "NerioAdmin";
        std::filesystem::create_directories(program.parent_path());
        std::ofstream(program) << "#!/bin/sh\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        home.setEnv("NERIO_ADMIN_SERVER_PATH", program.string());

        server = std::make_unique<ServerSupervisor>(
            ServerSupervisor::Services{loop, processes, processes, desktop,
                                       std::make_unique<FakeProbe>(loop, probe)},
            ServerSupervisor::Locations{home.stateHome() / "Logs" / "NerioAdmin",
                                        home.dataHome() / "nerio-admin-desktop" / "server.pid",
                                        home.root() / "Launcher.app", "2.0.1"});
        startAtLogin = std::make_unique<StartAtLogin>(loginItems, log);
    }

    // Lets the fakes and then the queued refreshes run.
    void settle() {
        loop.runPending();
        QCoreApplication::sendPostedEvents();
    }

    // Returns false when no check was waiting for the answer.
    bool healthTick(bool answered) {
        loop.advance(std::chrono::seconds(3));
        const bool asked = probe->answer(answered);
        settle();
        return asked;
    }

    // Launches the server and lets it answer; true once it is running.
    bool bringUpRunning() {
        server->startSupervising();
        settle();
        probe->answer(false); // nothing else answers: the server is launched
        settle();
        healthTick(true);
        return server->state().kind() == SupervisorState::Case::running;
    }

    TempHome home;
    FakeEventLoop loop;
    FakeProcesses processes{loop};
    FakeDesktop desktop;
    std::shared_ptr<FakeProbe::Log> probe = std::make_shared<FakeProbe::Log>();
    FakeLoginItems loginItems;
    CapturedLog log;
    std::unique_ptr<ServerSupervisor> server;
    std::unique_ptr<StartAtLogin> startAtLogin;
};

} // namespace nerio
