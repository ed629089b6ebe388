// Plays either side of a trim for tests that kill or starve it:
//   log-helper write LOG REPORT   appends numbered 80-byte lines to LOG as fast as it can until
//                                 SIGTERM, then writes to REPORT the numbers of the lines the
//                                 file system refused, one a line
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
#include <vector>

namespace {

volatile std::sig_atomic_t stopping = 0;

std::string numberedLine(long long n) {
    std::string line = std::to_string(n);
    line.insert(0, 10 - line.size(), '0');
    line.resize(79, '.');
    return line + '\n';
}

int write(const char* log, const char* report) {
    std::signal(SIGTERM, [](int) { stopping = 1; });
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return 1;
    std::vector<long long> refused;
    for (long long n = 1; !stopping; ++n) {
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
                refused.push_back(n); // as a server would drop it
                break;
            }
            if (stopping)
                break; // the disk never made room for the rest
            // A line begun is finished, so that every line in the log reads whole.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!refused.empty() && refused.back() == n)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    FILE* out = std::fopen(report, "w");
    if (out == nullptr)
        return 1;
    for (const long long n : refused)
        std::fprintf(out, "%lld\n", n);
    return std::fclose(out) == 0 ? 0 : 1;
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
    if (mode == "write" && argc == 4)
        return write(argv[2], argv[3]);
    if (mode == "trim" && argc == 5)
        return trim(argv[2], argv[3], argv[4]);
    std::fputs("usage: log-helper write LOG REPORT | trim LOG PREVIOUS LIMIT\n", stderr);
    return 2;
}
