#pragma once

// What the tests of the trim look for in the two logs: every numbered line once, and nothing
// else left beside them.
#include "LogFolders.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

namespace nerio::test_logs {

// Only the two generations are left: no copy, no record of a trim.
inline void expectOnlyTheLogs(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        EXPECT_TRUE(name == "server.log" || name == "server.1.log" || name == "lost+found")
            << name << " left behind";
    }
}

// What a run of the numbered lines holds: a line whose number came before is doubled, one
// skipped that was not refused is lost.
struct LineCount {
    long long first = 0;
    long long lines = 0;
    long long doubled = 0;
    long long lost = 0;
    bool malformed = false;
};

inline LineCount countLines(const std::string& text, const std::set<long long>& refused = {}) {
    LineCount count;
    long long next = 0;
    std::size_t at = 0;
    for (; at + 80 <= text.size(); at += 80) {
        const std::string_view line(text.data() + at, 80);
        const std::string number(line.substr(0, 10));
        if (line.back() != '\n' || number.find_first_not_of("0123456789") != std::string::npos ||
            line.substr(10, 69).find_first_not_of('.') != std::string_view::npos) {
            count.malformed = true;
            return count;
        }
        const long long n = std::stoll(number);
        if (count.lines++ == 0)
            count.first = n;
        else if (n < next)
            ++count.doubled;
        for (long long skipped = next; count.lines > 1 && skipped < n; ++skipped)
            count.lost += refused.count(skipped) == 0 ? 1 : 0;
        next = std::max(next, n + 1);
    }
    // The last line may still be on its way.
    const std::string rest = text.substr(at);
    const std::string expected = numberedLines(int(next), 1);
    count.malformed = rest != expected.substr(0, rest.size());
    return count;
}

// The whole numbered lines in `text` whose number came before: a trim ended by a change to the
// log leaves server.1.log ending inside a line, since only the whole cut follows a line end.
inline long long countDoubled(const std::string& text) {
    std::istringstream lines(text);
    long long doubled = 0;
    long long next = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::string number = line.substr(0, 10);
        if (line + '\n' != numberedLines(int(std::strtol(number.c_str(), nullptr, 10)), 1))
            continue;
        const long long n = std::stoll(number);
        doubled += n < next ? 1 : 0;
        next = std::max(next, n + 1);
    }
    return doubled;
}

} // namespace nerio::test_logs
