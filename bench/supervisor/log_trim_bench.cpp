// What trimming a 40 MiB server.log costs: the whole trim on its thread, and what a health
// tick pays on the main thread with and without a trim due.
#include "LogTrimmer.h"
#include "TempHome.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace nerio {
namespace {

constexpr std::size_t logSize = 40 * 1024 * 1024;

// A log of lines of varied length, as a server writes them.
void writeLog(const std::filesystem::path& file, std::size_t size) {
    std::string text;
    text.reserve(size + 200);
    for (std::size_t n = 1; text.size() < size; ++n)
        text += "2026-01-01 00:00:00 info request " + std::to_string(n) + " served " +
                std::string(n % 61, '.') + "\n";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size()))
        std::abort();
    ::fdatasync(fd); // as a log written some time ago would be
    ::close(fd);
}

struct Folder {
    TempHome home{TempHome::Folders::Made};
    std::filesystem::path log = home.stateHome() / "server.log";
    std::filesystem::path previous = home.stateHome() / "server.1.log";
};

void BM_TrimFortyMebibytes(benchmark::State& state) {
    Folder folder;
    for (auto _ : state) {
        state.PauseTiming();
        writeLog(folder.log, logSize);
        state.ResumeTiming();
        const auto result = LogTrimmer::trim(folder.log, folder.previous, LogTrimmer::defaultLimit);
        if (result.outcome != LogTrimmer::Outcome::trimmed)
            state.SkipWithError("the file system here cannot cut a file's head");
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(logSize));
}
BENCHMARK(BM_TrimFortyMebibytes)->Iterations(8)->Unit(benchmark::kMillisecond);

// The main thread's share when a trim is due: one stat and a thread started.
void BM_TickWithTrimDue(benchmark::State& state) {
    Folder folder;
    for (auto _ : state) {
        state.PauseTiming();
        writeLog(folder.log, logSize);
        LogTrimmer trimmer(folder.log, folder.previous, LogTrimmer::defaultLimit);
        state.ResumeTiming();
        trimmer.trimIfNeeded();
        state.PauseTiming();
        trimmer.finish();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TickWithTrimDue)->Iterations(8)->Unit(benchmark::kMicrosecond);

void BM_TickNothingDue(benchmark::State& state) {
    Folder folder;
    writeLog(folder.log, 1024 * 1024);
    LogTrimmer trimmer(folder.log, folder.previous, LogTrimmer::defaultLimit);
    for (auto _ : state)
        trimmer.trimIfNeeded();
}
BENCHMARK(BM_TickNothingDue)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace nerio

BENCHMARK_MAIN();
