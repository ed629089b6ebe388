// What the launcher pays while its server writes 1 GiB of output: with the log handed to the
// child (as the supervisor does) against the same output piped through a reader here.
#include "FakeDesktop.h"
#include "FakeProbe.h"
#include "LinuxProcesses.h"
#include "PosixSpawner.h"
#include "QtEventLoop.h"
#include "ServerSupervisor.h"
#include "TempHome.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace nerio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// 1,073,741,824 bytes: both runs end once this much has arrived, and report() divides by it.
constexpr std::uintmax_t total = 1ull << 30;
// Text rather than a number because it is passed on as an environment variable. At this rate 1 GiB
// takes about 4 s.
constexpr const char* rate = "268435456"; // 256 MiB a second

double cpuSeconds() {
    // RUSAGE_SELF covers all threads of this process but not its children, so the CPU time the
    // server spends on writing is left out.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A file that does not exist yet counts as empty, so a wait can begin before the server has
// created its log.
std::uintmax_t sizeOf(const std::filesystem::path& file) {
    std::error_code ignored;
    const auto size = std::filesystem::file_size(file, ignored);
    return ignored ? 0 : size;
}

// 1 GiB is 10.24 times 100 MiB, so 0.512 s of CPU is printed as 50 ms per 100 MiB.
void report(const char* what, double cpu, Clock::duration wall) {
    std::printf("%-34s launcher CPU %8.3f s over %6.2f s wall (%.2f ms CPU per 100 MiB)\n", what,
                cpu, std::chrono::duration<double>(wall).count(),
                cpu * 1000.0 / (static_cast<double>(total) / (100.0 * 1024 * 1024)));
}

// There is no deadline: this returns only when done() holds.
void waitFor(QtEventLoop& loop, const std::function<bool()>& done) {
    while (!done())
        loop.runUntil(250ms, done); // seldom, so that our own polling costs next to nothing
}

void logHandedToChild(TempHome& home) {
    QtEventLoop loop;
    PosixSpawner spawner;
    LinuxProcesses processes;
    FakeDesktop desktop;
    auto probes = std::make_shared<FakeProbe::Log>();
    const auto logs = home.stateHome() / "direct";
    // Declared after the services it is given, so it is destroyed before them.
    ServerSupervisor s(
        {loop, spawner, processes, desktop, std::make_unique<FakeProbe>(loop, probes)},
        {logs, home.dataHome() / "server.pid", home.root(), "bench"});
    // Taken before start(), so the cost of launching the child is counted here as it is in the
    // piped run.
    const double cpu = cpuSeconds();
    const auto begin = Clock::now();
    s.start();
    // Says that no server answers yet. A positive answer would stand for a foreign server, and no
    // child would be started to fill the log.
    probes->answer(false);
    waitFor(loop, [&] { return sizeOf(logs / "server.log") >= total; });
    // Read before stop(), which keeps the shutdown out of the figure.
    const double used = cpuSeconds() - cpu;
    const auto wall = Clock::now() - begin;
    s.stop();
    report("log handed to the child:", used, wall);
    std::filesystem::remove(logs / "server.log");
}

void pipedThroughTheLauncher(TempHome& home) {
    QtEventLoop loop;
    PosixSpawner spawner;
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return;
    const auto logFile = home.stateHome() / "piped.log";
    std::filesystem::create_directories(logFile.parent_path());
    const int log = ::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);

    std::vector<std::string> environment;
    // Copies what main() has set, so this child gets the same output rate as the supervised one.
    for (char** e = environ; *e != nullptr; ++e)
        environment.emplace_back(*e);
    const double cpu = cpuSeconds();
    const auto begin = Clock::now();
    auto spawned =
        spawner.spawn({NERIO_STAND_IN_SERVER, home.root(), environment, pipeEnds[1]}, [](int) {});
    ::close(pipeEnds[1]);
    if (!spawned.child) {
        std::printf("cannot start the stand-in: %s\n", spawned.error.c_str());
        return;
    }
    std::uintmax_t copied = 0;
    // 64 KiB a read, so 1 GiB takes at least 16,384 wake-ups.
    std::vector<char> buffer(1 << 16);
    QSocketNotifier reader(pipeEnds[0], QSocketNotifier::Read);
    // One read per activation is enough: the notifier fires again while data is left in the pipe.
    // Only bytes also written in full to the log are counted, so both runs end with 1 GiB on disk.
    QObject::connect(&reader, &QSocketNotifier::activated, [&] {
        const ssize_t got = ::read(pipeEnds[0], buffer.data(), buffer.size());
        if (got > 0 && ::write(log, buffer.data(), static_cast<size_t>(got)) == got)
            copied += static_cast<std::uintmax_t>(got);
    });
    waitFor(loop, [&] { return copied >= total; });
    const double used = cpuSeconds() - cpu;
    const auto wall = Clock::now() - begin;
    ::kill(spawned.child->pid(), SIGKILL);
    // The loop has to keep running until the killed child is seen to have ended, while the spawner
    // and the child's handle still exist.
    waitFor(loop, [&] { return !spawned.child->isRunning(); });
    report("piped through a reader here:", used, wall);
    ::close(pipeEnds[0]);
    ::close(log);
    std::filesystem::remove(logFile);
}

} // namespace
} // namespace nerio

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    nerio::TempHome home;
    home.setEnv("NERIO_ADMIN_SERVER_PATH", NERIO_STAND_IN_SERVER);
    home.setEnv("STAND_IN_LISTEN_AFTER", "100000");
    // Set before either run, since both children take their settings from this process's
    // environment.
    home.setEnv("STAND_IN_OUTPUT_RATE", nerio::rate);
    // The runs follow one another because the CPU time is that of the whole process; overlapping
    // runs would be charged for each other's work.
    nerio::logHandedToChild(home);
    nerio::pipedThroughTheLauncher(home);
    return 0;
}
