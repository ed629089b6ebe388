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
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <fstream>
#include <poll.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace nerio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Remembers when each child really ended (seen by a thread of its own on the child's pidfd,
// apart from the launcher's loop), when the launcher learnt of it, and when it spawned the next.
class TimingSpawner : public ProcessSpawner {
public:
    ~TimingSpawner() override {
        for (auto& watcher : watchers_)
            watcher.join();
    }

    SpawnResult spawn(const SpawnRequest& request, ExitHandler onExit) override {
        auto result = real_.spawn(request, [this, onExit = std::move(onExit)](int code) {
            exitSeen = Clock::now();
            onExit(code);
        });
        spawned = Clock::now();
        spawnTimes_.push_back(spawned);
        ++spawns;
        auto exited = std::make_shared<std::atomic<Clock::rep>>(0);
        exits_.push_back(exited);
        if (result.child) {
            const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, result.child->pid(), 0));
            watchers_.emplace_back([pidfd, exited] {
                pollfd ready{pidfd, POLLIN, 0};
                while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
                }
                exited->store(Clock::now().time_since_epoch().count());
                ::close(pidfd);
            });
        }
        return result;
    }
    // From the end of the child before the latest spawn to that spawn's return, when the new
    // child has exec'd. The watcher may be scheduled after the launcher, so it is waited for.
    std::chrono::duration<double> gap() const {
        const auto& exited = *exits_.at(exits_.size() - 2);
        while (exited.load() == 0)
            std::this_thread::sleep_for(1ms);
        return spawnTimes_.back() - Clock::time_point(Clock::duration(exited.load()));
    }

    Clock::time_point exitSeen, spawned;
    int spawns = 0;

private:
    PosixSpawner real_;
    std::vector<std::thread> watchers_;
    std::vector<Clock::time_point> spawnTimes_;
    std::vector<std::shared_ptr<std::atomic<Clock::rep>>> exits_;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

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
        const auto end = Clock::now() + 60s;
        while (!condition() && Clock::now() < end)
            loop.runUntil(100ms, condition);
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

// From the end of a child that ran 1.05 s (past the one-launch-a-second guard) to the return
// of the next spawn; "in_launcher" starts at the launcher's exit notification instead.
void BM_RelaunchAfterCleanExit(benchmark::State& state) {
    Rig rig;
    rig.home.setEnv("STAND_IN_EXIT_AFTER", "1.05");
    auto& s = rig.make();
    s.start();
    rig.probes->answer(false);
    std::vector<double> gaps, inside;
    for (auto _ : state) {
        const int before = rig.spawner.spawns;
        rig.waitFor([&] { return rig.spawner.spawns > before; });
        gaps.push_back(rig.spawner.gap().count());
        inside.push_back(
            std::chrono::duration<double>(rig.spawner.spawned - rig.spawner.exitSeen).count());
        state.SetIterationTime(gaps.back());
    }
    s.stop();
    state.counters["median_ms"] = median(gaps) * 1e3;
    state.counters["max_ms"] = *std::max_element(gaps.begin(), gaps.end()) * 1e3;
    state.counters["in_launcher_ms"] = median(inside) * 1e3;
}
BENCHMARK(BM_RelaunchAfterCleanExit)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// A server that crashes 0.2 s after each start: how late each relaunch comes after its
// nominal back-off of 2, 4 and 8 s, counted from the child's end.
void BM_CrashBackOffLateness(benchmark::State& state) {
    Rig rig;
    rig.home.setEnv("STAND_IN_EXIT_AFTER", "0.2");
    rig.home.setEnv("STAND_IN_EXIT_CODE", "1");
    auto& s = rig.make();
    s.start();
    rig.probes->answer(false);
    std::vector<double> late;
    double nominal = 1;
    for (auto _ : state) {
        nominal *= 2;
        const int before = rig.spawner.spawns;
        rig.waitFor([&] { return rig.spawner.spawns > before; });
        late.push_back(rig.spawner.gap().count() - nominal);
        state.SetIterationTime(late.back());
        state.counters["late_" + std::to_string(static_cast<int>(nominal)) + "s_ms"] =
            late.back() * 1e3;
    }
    s.stop();
}
BENCHMARK(BM_CrashBackOffLateness)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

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
