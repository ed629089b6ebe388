// One health tick that changes nothing, with and without the tray icon and menu watching the
// supervisor: the difference is what the tray costs while the server runs well.
#include "ActionEvents.h"
#include "FakeDesktop.h"
#include "FakeEventLoop.h"
#include "FakeLoginItems.h"
#include "FakeProbe.h"
#include "FakeProcesses.h"
#include "ServerSupervisor.h"
#include "StartAtLogin.h"
#include "TempHome.h"
#include "TrayMenu.h"

#include <QApplication>
#include <QMenu>
#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>

namespace nerio {
namespace {

using namespace std::chrono_literals;

struct Rig {
    explicit Rig(bool withTray) {
        const auto program = home.root() / "server" / "NerioAdmin";
        std::filesystem::create_directories(program.parent_path());
        std::ofstream(program) << "#!/bin/sh\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        home.setEnv("NERIO_ADMIN_SERVER_PATH", program.string());
        server = std::make_unique<ServerSupervisor>(
            ServerSupervisor::Services{loop, processes, processes, desktop,
                                       std::make_unique<FakeProbe>(loop, probe)},
            ServerSupervisor::Locations{home.stateHome() / "Logs", home.dataHome() / "server.pid",
                                        home.root() / "Launcher.app", "2.0.1"});
        if (withTray) {
            startAtLogin = std::make_unique<StartAtLogin>(loginItems, log);
            tray = std::make_unique<TrayMenu>(*server, *startAtLogin, TrayMenu::Actions{});
            tray->show();
        }
        server->startSupervising();
        settle();
        probe->answer(false);
        settle();
        tick();
    }

    void settle() {
        loop.runPending();
        QCoreApplication::sendPostedEvents();
    }

    void tick() {
        loop.advance(3s);
        probe->answer(true);
        settle();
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
    std::unique_ptr<TrayMenu> tray;
};

void BM_QuietTick(benchmark::State& state) {
    const bool withTray = state.range(0) != 0;
    Rig rig(withTray);
    if (rig.server->state().kind() != SupervisorState::Case::running)
        state.SkipWithError("the server is not running");
    std::unique_ptr<ActionEvents> events;
    if (withTray)
        events = std::make_unique<ActionEvents>(*rig.tray->menu());
    for (auto _ : state) {
        rig.tick();
        // Actions the menu dropped are deleted once the loop comes round.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (events) {
        const auto ticks = static_cast<double>(state.iterations());
        state.counters["actions_added_per_tick"] = events->added / ticks;
        state.counters["actions_changed_per_tick"] = events->changed / ticks;
    }
}
BENCHMARK(BM_QuietTick)->ArgName("tray")->Arg(0)->Arg(1);

} // namespace
} // namespace nerio

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const nerio::TempHome home;
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
