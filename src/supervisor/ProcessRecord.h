#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace nerio {

// What the launcher leaves on disk about its running server: "<pid>|<start ticks>", so a
// later launcher can tell that very process from another that reuses its pid.
struct ProcessRecord {
    pid_t pid = 0;
    std::int64_t startTicks = 0; // 100 ns intervals since 0001-01-01 00:00:00 UTC

    // Empty when the text is malformed, including a pid that is not a positive process id.
    static std::optional<ProcessRecord> parse(const QString& text);

    QByteArray text() const;

    // A start time since the Unix epoch in start ticks; empty when it does not fit.
    static std::optional<std::int64_t> ticksFromUnixTime(std::chrono::microseconds sinceEpoch);

    // Start times closer than one second belong to the same process.
    static bool sameStart(std::int64_t recorded, std::int64_t live);

    friend bool operator==(const ProcessRecord&, const ProcessRecord&) = default;
};

} // namespace nerio
