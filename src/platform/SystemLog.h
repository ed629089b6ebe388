#pragma once

#include <string>

namespace nerio {

// The system log, for the one line the launcher writes of its own.
class SystemLog {
public:
    virtual ~SystemLog() = default;
    virtual void write(const std::string& line) = 0;
};

} // namespace nerio
