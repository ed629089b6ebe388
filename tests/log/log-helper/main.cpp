// Plays either side of a trim for tests that kill or starve it:
//   log-helper write LOG REPORT [BYTES_PER_SECOND]
//                                 appends numbered 80-byte lines to LOG, as fast as it can or at
//                                 most at the rate given, until SIGTERM; the number of each line
//                                 the file system refused goes to REPORT at once, one a line
//   log-helper trim LOG PREVIOUS LIMIT
//                                 trims LOG over and over, as health ticks would, until killed
#include "LogTrimmer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stopping = 0;

std::string numberedLine(long long n) {
    std::string line = std::to_string(n);
    line.insert(0, 10 - line.size(), '0');
    line.resize(79, '.');
    return line + '\n';
}

int write(const char* log, const char* report, double bytesPerSecond) {
    std::signal(SIGTERM, [](int) { stopping = 1; });
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // Kept elsewhere than the log's disk, so that a refusal is always told.
    const int refusals = ::open(report, O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || refusals < 0)
        return 1;
    // Paced from a base that moves up whenever the writer has fallen behind (a full disk
    // or a pause slows it down), so that it never makes up for lost time in one burst.
    using Clock = std::chrono::steady_clock;
    auto base = Clock::now();
    long long baseLine = 0;
    for (long long n = 1; !stopping; ++n) {
        if (bytesPerSecond > 0 && n % 1024 == 0) {
            const auto due =
                base + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                           double(n - baseLine) * 80 / bytesPerSecond));
            if (Clock::now() > due + std::chrono::milliseconds(50)) {
                base = Clock::now();
                baseLine = n;
            }
            std::this_thread::sleep_until(due);
        }
        const std::string line = numberedLine(n);
        std::size_t done = 0;
        while (done < line.size()) {
            const ssize_t w = ::write(fd, line.data() + done, line.size() - done);
            if (w > 0) {
                done += std::size_t(w);
                continue;
            }
            if (w < 0 && errno == EINTR)
                continue;
            if (done == 0) {
                // As a server would drop it.
                const std::string number = std::to_string(n) + "\n";
                if (::write(refusals, number.data(), number.size()) != ssize_t(number.size()))
                    return 1;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                break;
            }
            if (stopping)
                break; // the disk never made room for the rest
            // A line begun is finished, so that every line in the log reads whole.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return ::close(refusals) == 0 ? 0 : 1;
}

int trim(const char* log, const char* previous, const char* limit) {
    const auto bytes = std::strtoull(limit, nullptr, 10);
    for (;;) {
        nerio::LogTrimmer::trim(log, previous, bytes);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && (argc == 4 || argc == 5))
        return write(argv[2], argv[3], argc == 5 ? std::strtod(argv[4], nullptr) : 0);
    if (mode == "trim" && argc == 5)
        return trim(argv[2], argv[3], argv[4]);
    std::fputs("usage: log-helper write LOG REPORT [BYTES_PER_SECOND] | trim LOG PREVIOUS LIMIT\n",
               stderr);
    return 2;
}
