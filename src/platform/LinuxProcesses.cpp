#include "LinuxProcesses.h"

#include "SmallFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <unistd.h>

namespace nerio {
namespace {

std::chrono::nanoseconds clockNow(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

} // namespace

int LinuxProcesses::kill(pid_t pid, int signal) {
    return ::kill(pid, signal) == 0 ? 0 : -1;
}

std::optional<unsigned long long> LinuxProcesses::startTicksSinceBoot(std::string_view statText) {
    // The command name in parentheses may itself hold spaces and ')'.
    const auto close = statText.rfind(')');
    if (close == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = statText.substr(close + 1);

    // Field 22 is the 20th field after the name: state is field 3.
    constexpr int fieldsToSkip = 22 - 3;
    for (int field = 0;; ++field) {
        const auto begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(begin);
        const auto end = std::min(rest.find(' '), rest.size());
        if (field == fieldsToSkip) {
            const std::string_view digits = rest.substr(0, end);
            unsigned long long ticks = 0;
            const auto [last, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), ticks);
            if (error != std::errc() || last != digits.data() + digits.size() || digits.empty() ||
                digits.front() == '-' || digits.front() == '+')
                return std::nullopt;
            return ticks;
        }
        rest.remove_prefix(end);
    }
}

std::optional<std::chrono::microseconds> LinuxProcesses::startTime(pid_t pid) {
    if (pid <= 0)
        return std::nullopt;
    const auto text = readSmallFile("/proc/" + std::to_string(pid) + "/stat", 64 * 1024);
    if (!text)
        return std::nullopt;
    const auto ticks = startTicksSinceBoot(*text);
    const long perSecond = sysconf(_SC_CLK_TCK);
    if (!ticks || perSecond <= 0)
        return std::nullopt;

    const auto hz = static_cast<unsigned long long>(perSecond);
    // Beyond a century of uptime the field is garbage, and the sum below could overflow.
    constexpr unsigned long long centuryInSeconds = 100ULL * 366 * 24 * 3600;
    if (*ticks / hz > centuryInSeconds)
        return std::nullopt;
    const auto sinceBoot =
        std::chrono::seconds(static_cast<long long>(*ticks / hz)) +
        std::chrono::nanoseconds(static_cast<long long>((*ticks % hz) * 1'000'000'000ULL / hz));

    // Boot time on the wall clock, read now, so that a wall clock set since boot counts.
    const auto bootOnWallClock = clockNow(CLOCK_REALTIME) - clockNow(CLOCK_BOOTTIME);
    return std::chrono::duration_cast<std::chrono::microseconds>(bootOnWallClock + sinceBoot);
}

} // namespace nerio
