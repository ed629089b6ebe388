#include "Syslog.h"

#include <syslog.h>

namespace nerio {

Syslog::Syslog() {
    openlog("nerio-admin-launcher", LOG_PID | LOG_PERROR, LOG_USER);
}

void Syslog::write(const std::string& line) {
    // The text is data, never a format: a % in an error message is printed as it is.
    syslog(LOG_ERR, "%s", line.c_str());
}

} // namespace nerio
