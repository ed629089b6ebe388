// Relaunch and stop latency on real children, and the CPU cost of one health check.
#include "FakeDesktop.h"
#include "FakeProbe.h"
#include "LinuxProcesses.h"
#include "PosixSpawner.h"
#include "QtEventLoop.h"
#include "ServerProbe.h"
#include "ServerSupervisor.h"
#include "TempHome.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <benchmark/benchmark.h>
#include <fstream>

namespace nerio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Remembers when the launcher learnt of an exit and when it spawned the next child.
class TimingSpawner : public ProcessSpawner {
public:
    SpawnResult spawn(const SpawnRequest& request, ExitHandler onExit) override {
        auto result = real_.spawn(request, [this, onExit = std::move(onExit)](int code) {
            exitSeen = Clock::now();
            onExit(code);
        });
        spawned = Clock::now();
        ++spawns;
        return result;
    }
    Clock::time_point exitSeen, spawned;
    int spawns = 0;

private:
    PosixSpawner real_;
};

struct Rig {
    Rig() {
        home.setEnv("NERIO_ADMIN_SERVER_PATH", NERIO_STAND_IN_SERVER);
        home.setEnv("STAND_IN_LISTEN_AFTER", "100000");
    }
    ServerSupervisor& make(std::unique_ptr<Probe> probe = {}) {
        if (!probe)
            probe = std::make_unique<FakeProbe>(loop, probes);
        supervisor = std::make_unique<ServerSupervisor>(
            ServerSupervisor::Services{loop, spawner, processes, desktop, std::move(probe)},
            ServerSupervisor::Locations{home.stateHome() / "Logs", home.dataHome() / "server.pid",
                                        home.root(), "bench"});
        return *supervisor;
    }
    void waitFor(const std::function<bool()>& condition) {
        const auto end = Clock::now() + 30s;
        while (!condition() && Clock::now() < end)
            loop.runUntil(1ms, condition);
    }
    std::uintmax_t logSize() const {
        std::error_code ignored;
        return std::filesystem::file_size(home.stateHome() / "Logs" / "server.log", ignored);
    }

    TempHome home;
    QtEventLoop loop;
    TimingSpawner spawner;
    LinuxProcesses processes;
    FakeDesktop desktop;
    std::shared_ptr<FakeProbe::Log> probes = std::make_shared<FakeProbe::Log>();
    std::unique_ptr<ServerSupervisor> supervisor;
};

// From the exit notification of a child that ran 1.05 s (past the one-launch-a-second guard)
// to the return of the next spawn.
void BM_RelaunchAfterCleanExit(benchmark::State& state) {
    Rig rig;
    rig.home.setEnv("STAND_IN_EXIT_AFTER", "1.05");
    auto& s = rig.make();
    s.start();
    rig.probes->answer(false);
    for (auto _ : state) {
        const int before = rig.spawner.spawns;
        rig.waitFor([&] { return rig.spawner.spawns > before; });
        state.SetIterationTime(
            std::chrono::duration<double>(rig.spawner.spawned - rig.spawner.exitSeen).count());
    }
    s.stop();
}
BENCHMARK(BM_RelaunchAfterCleanExit)->UseManualTime()->Iterations(8)->Unit(benchmark::kMicrosecond);

// stop() of a server that ends at once on SIGTERM.
void BM_StopServerThatExitsOnSigterm(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        state.PauseTiming();
        auto& s = rig.make();
        s.start();
        rig.probes->answer(false);
        const auto size = rig.logSize();
        rig.waitFor([&] { return rig.logSize() > size + 40; }); // the child said hello
        state.ResumeTiming();
        const auto begin = Clock::now();
        s.stop();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
    }
}
BENCHMARK(BM_StopServerThatExitsOnSigterm)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// One round of what a health tick does: read the settings, probe over HTTP, update the state.
// start() with a foreign server answering takes the same road.
void BM_HealthRoundCpu(benchmark::State& state) {
    Rig rig;
    QTcpServer http;
    QObject::connect(&http, &QTcpServer::newConnection, [&http] {
        while (QTcpSocket* socket = http.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, [socket] {
                socket->readAll();
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    if (!http.listen(QHostAddress::LocalHost)) {
        state.SkipWithError("cannot listen");
        return;
    }
    std::filesystem::create_directories(rig.home.dataDir());
    std::ofstream(rig.home.dataDir() / "appsettings.json")
        << R"({"Kestrel": {"Endpoints": {"Http": {"Url": "http://127.0.0.1:)" << http.serverPort()
        << R"("}}}})";
    auto& s = rig.make(std::make_unique<ServerProbe>());
    int changes = 0;
    QObject::connect(&s, &ServerSupervisor::willChange, [&] { ++changes; });
    for (auto _ : state) {
        const int before = changes;
        s.start(); // starting, then serverURL, reachable, external
        rig.waitFor([&] { return changes >= before + 4; });
    }
    if (!s.reachable())
        state.SkipWithError("the probe got no answer");
}
BENCHMARK(BM_HealthRoundCpu)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace
} // namespace nerio

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
