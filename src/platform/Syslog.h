#pragma once

#include "SystemLog.h"

namespace nerio {

// syslog(3), copied to standard error because a desktop may run no syslog daemon.
class Syslog : public SystemLog {
public:
    Syslog();
    void write(const std::string& line) override;
};

} // namespace nerio
