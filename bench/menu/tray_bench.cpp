// One health tick that changes nothing, with and without the tray icon and menu watching the
// supervisor: the difference is what the tray costs while the server runs well.
#include "ActionEvents.h"
#include "TempHome.h"
#include "TrayMenu.h"
#include "TrayRig.h"

#include <QApplication>
#include <QMenu>
#include <benchmark/benchmark.h>

namespace nerio {
namespace {

void BM_QuietTick(benchmark::State& state) {
    const bool withTray = state.range(0) != 0;
    TrayRig rig;
    std::unique_ptr<TrayMenu> tray;
    std::unique_ptr<ActionEvents> events;
    if (withTray) {
        tray = std::make_unique<TrayMenu>(*rig.server, *rig.startAtLogin, TrayMenu::Actions{});
        tray->show();
        events = std::make_unique<ActionEvents>(*tray->menu());
    }
    if (!rig.bringUpRunning())
        state.SkipWithError("the server is not running");
    const int addedBefore = events ? events->added : 0;
    for (auto _ : state) {
        rig.healthTick(true);
        // Actions the menu dropped are deleted once the loop comes round.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (events) {
        const auto ticks = static_cast<double>(state.iterations());
        state.counters["actions_added_per_tick"] = (events->added - addedBefore) / ticks;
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
