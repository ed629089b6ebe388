/*
 * Checks how a process is written down as "pid|ticks" and recognised again later by its start
 * time. Parsing is driven by a table that pairs each text with the record it must give, or with
 * nothing when the text must be refused. The remaining tests cover the written form, the
 * conversion from Unix microseconds to ticks of 100 ns, and the tolerance when two start times are
 * compared.
 */
#include "ProcessRecord.h"

#include <gtest/gtest.h>
#include <limits>

namespace nerio {
namespace {

struct ParseCase {
    const char* text;
    // Empty means the text must be refused as a whole, not read in part.
    std::optional<ProcessRecord> expected;
};

TEST(ProcessRecord, Parses) {
    const ProcessRecord record{4242, 638396640000000000};
    // Outer whitespace and empty fields between bars are dropped, but a space beside an inner bar
    // is refused. The pid must lie in 1 to 2147483647, while the ticks may be any signed 64-bit
    // value.
    const ParseCase cases[] = {
        {"4242|638396640000000000", record},
        {"4242|638396640000000000\n", record},
        {" \t4242|638396640000000000\r\n ", record},
        {"|4242|638396640000000000|", record},
        {"||4242||638396640000000000||", record},
        {"+4242|+638396640000000000", record},
        {"4242|-5", ProcessRecord{4242, -5}},
        {"2147483647|1", ProcessRecord{2147483647, 1}},
        {"1|9223372036854775807", ProcessRecord{1, std::numeric_limits<std::int64_t>::max()}},
        {"1|-9223372036854775808", ProcessRecord{1, std::numeric_limits<std::int64_t>::min()}},
        {"4242 | 638396640000000000", std::nullopt},
        {"4242|638396640000000000|7", std::nullopt},
        {"4242", std::nullopt},
        {"", std::nullopt},
        {"|", std::nullopt},
        {"2147483648|1", std::nullopt},
        {"1|9223372036854775808", std::nullopt},
        {"0|638396640000000000", std::nullopt},
        {"-4242|638396640000000000", std::nullopt},
        {"-1|638396640000000000", std::nullopt},
        {"+|1", std::nullopt},
        {"+-4|1", std::nullopt},
        {"4a|1", std::nullopt},
        {"0x10|1", std::nullopt},
        {"4242|6.3e17", std::nullopt},
        {"\xd9\xa4|1", std::nullopt}, // an Arabic-Indic digit four
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProcessRecord::parse(QString::fromUtf8(c.text)), c.expected)
            << '"' << c.text << '"';
}

TEST(ProcessRecord, TextHasNoSpacesOrLineBreak) {
    EXPECT_EQ(ProcessRecord({4242, 638396640000000000}).text(), "4242|638396640000000000");
    EXPECT_EQ(ProcessRecord({7, -3}).text(), "7|-3");
}

TEST(ProcessRecord, TicksCountFromYearOne) {
    using std::chrono::microseconds;
    // One microsecond is ten ticks: 1000002 becomes 10000020, added to the epoch's
    // 621355968000000000.
    EXPECT_EQ(ProcessRecord::ticksFromUnixTime(microseconds(1000002)), 621355968010000020);
    EXPECT_EQ(ProcessRecord::ticksFromUnixTime(microseconds(1704067200LL * 1000000)),
              638396640000000000);
    EXPECT_EQ(ProcessRecord::ticksFromUnixTime(microseconds(0)), 621355968000000000);
    // Ten times this value does not fit in 64 bits, so the result is empty rather than wrapped.
    EXPECT_EQ(
        ProcessRecord::ticksFromUnixTime(microseconds(std::numeric_limits<std::int64_t>::max())),
        std::nullopt);
}

TEST(ProcessRecord, SameStartWithinLessThanOneSecond) {
    constexpr std::int64_t t = 638396640000000000;
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    EXPECT_TRUE(ProcessRecord::sameStart(t, t));
    EXPECT_TRUE(ProcessRecord::sameStart(t, t + 9000000));
    EXPECT_TRUE(ProcessRecord::sameStart(t, t - 9999999));
    // Exactly 10000000 ticks, one second, is already too far; 9999999 still matches.
    EXPECT_FALSE(ProcessRecord::sameStart(t, t + 10000000));
    EXPECT_FALSE(ProcessRecord::sameStart(t, t - 10000000));
    EXPECT_FALSE(ProcessRecord::sameStart(t, t + 15000000));
    // These differences exceed a signed 64-bit integer; a wrapped subtraction of min and max would
    // give 1 or -1 and look like a match.
    EXPECT_FALSE(ProcessRecord::sameStart(min, max));
    EXPECT_FALSE(ProcessRecord::sameStart(max, min));
    EXPECT_FALSE(ProcessRecord::sameStart(0, min));
    EXPECT_TRUE(ProcessRecord::sameStart(max, max));
}

} // namespace
} // namespace nerio
