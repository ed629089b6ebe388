#include "ProcessRecord.h"

#include <QList>
#include <QStringList>
#include <charconv>
#include <limits>

namespace nerio {
namespace {

constexpr std::int64_t unixEpochTicks = 621355968000000000;
constexpr std::int64_t ticksPerSecond = 10000000;

// An optional sign and at least one digit, nothing else; out of range fails.
template <typename Integer> std::optional<Integer> parseInteger(const QByteArray& piece) {
    const char* first = piece.constData();
    const char* last = first + piece.size();
    const char* digits = first;
    if (digits != last && (*digits == '+' || *digits == '-'))
        ++digits;
    if (digits == last)
        return std::nullopt;
    for (const char* c = digits; c != last; ++c)
        if (*c < '0' || *c > '9')
            return std::nullopt;
    // from_chars takes a minus sign but not a plus sign
    const char* begin = (*first == '+') ? digits : first;
    Integer value{};
    const auto [end, error] = std::from_chars(begin, last, value);
    if (error != std::errc() || end != last)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<ProcessRecord> ProcessRecord::parse(const QString& text) {
    QList<QByteArray> pieces;
    for (const QString& piece : text.trimmed().split(u'|', Qt::SkipEmptyParts)) {
        for (const QChar c : piece)
            if (c.unicode() > 0x7f)
                return std::nullopt;
        pieces.append(piece.toLatin1());
    }
    if (pieces.size() != 2)
        return std::nullopt;

    const auto pid = parseInteger<pid_t>(pieces[0]);
    const auto ticks = parseInteger<std::int64_t>(pieces[1]);
    // kill() reads 0 as our own process group and -1 as every process we may signal.
    if (!pid || *pid <= 0 || !ticks)
        return std::nullopt;
    return ProcessRecord{*pid, *ticks};
}

QByteArray ProcessRecord::text() const {
    return QByteArray::number(pid) + '|' + QByteArray::number(static_cast<qlonglong>(startTicks));
}

std::optional<std::int64_t> ProcessRecord::ticksFromUnixTime(std::chrono::microseconds sinceEpoch) {
    std::int64_t ticks = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(sinceEpoch.count()), std::int64_t{10},
                               &ticks) ||
        __builtin_add_overflow(ticks, unixEpochTicks, &ticks))
        return std::nullopt;
    return ticks;
}

bool ProcessRecord::sameStart(std::int64_t recorded, std::int64_t live) {
    std::int64_t difference = 0;
    // A difference too large for 64 bits is no match.
    if (__builtin_sub_overflow(live, recorded, &difference) ||
        difference == std::numeric_limits<std::int64_t>::min())
        return false;
    return (difference < 0 ? -difference : difference) < ticksPerSecond;
}

} // namespace nerio
