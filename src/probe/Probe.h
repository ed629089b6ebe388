#pragma once

#include "WrittenURL.h"

#include <functional>

namespace nerio {

// Asks whether anything speaks HTTP at a URL.
class Probe {
public:
    using Completion = std::function<void(bool answered)>;

    virtual ~Probe() = default;

    // Sends one request and calls `completion` exactly once, in a later main-thread step.
    virtual void check(const WrittenURL& url, Completion completion) = 0;
};

} // namespace nerio
