#pragma once

#include <chrono>
#include <functional>

namespace nerio::test {

// Serves the Qt event loop until `done` holds or `limit` has passed; true when `done` holds.
// `done` is looked at each time the loop runs out of work, so nothing here polls or sleeps.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(5));

// Delivers every event already posted, including queued calls.
void flushPostedEvents();

} // namespace nerio::test
