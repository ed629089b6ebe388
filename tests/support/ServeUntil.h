#pragma once

#include <chrono>
#include <functional>

namespace nerio::test {

// Serves the Qt loop until `done` or the deadline; returns `done()`.
bool serveUntil(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace nerio::test
