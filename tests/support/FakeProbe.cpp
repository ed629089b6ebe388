/*
 * Records each URL asked about, then either posts the preset answer to the loop or queues the
 * check until the test answers it, oldest first.
 */
#include "FakeProbe.h"

namespace nerio {

bool FakeProbe::Log::answer(bool answered) {
    if (pending.empty())
        return false;
    // Taken off the queue before the call, since the completion may send a new check.
    Check check = std::move(pending.front());
    pending.pop_front();
    check.completion(answered);
    return true;
}

void FakeProbe::Log::answerAll(bool answered) {
    // Only the checks pending now: answers may send new ones.
    for (auto count = pending.size(); count > 0 && answer(answered); --count) {
    }
}

void FakeProbe::check(const WrittenURL& url, Completion completion) {
    log_->asked.push_back(url.url);
    if (log_->autoAnswer) {
        loop_.post([completion = std::move(completion), answered = *log_->autoAnswer] {
            completion(answered);
        });
        return;
    }
    log_->pending.push_back(Check{url.url, std::move(completion)});
}

} // namespace nerio
