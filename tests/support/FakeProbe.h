#pragma once

#include "EventLoop.h"
#include "Probe.h"

#include <QUrl>
#include <deque>
#include <memory>
#include <optional>

namespace nerio {

// A probe whose checks wait for the test to answer them. The checks live in a shared log,
// so the test can still answer after the probe's owner has gone.
class FakeProbe : public Probe {
public:
    struct Check {
        QUrl url;
        Completion completion;
    };
    struct Log {
        std::deque<Check> pending;
        std::vector<QUrl> asked; // every URL checked, in order
        // When set, every check is answered with this in the next loop step.
        std::optional<bool> autoAnswer;

        // Answers the oldest pending check; false when none is pending.
        bool answer(bool answered);
        // Answers every pending check.
        void answerAll(bool answered);
    };

    FakeProbe(EventLoop& loop, std::shared_ptr<Log> log)
        : loop_(loop)
        , log_(std::move(log)) {}

    void check(const WrittenURL& url, Completion completion) override;

private:
    EventLoop& loop_;
    std::shared_ptr<Log> log_;
};

} // namespace nerio
