#include "Syslog.h"

#include <gtest/gtest.h>

namespace nerio {
namespace {

// The line is data: printf directives such as %s in an error text must come out unchanged.
TEST(Syslog, WritesTheLineVerbatimToStandardError) {
    Syslog log;
    const std::string line =
        "Nerio Admin launcher: Start at Login change failed: 100% %s %n %d done";
    testing::internal::CaptureStderr();
    log.write(line);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find(line), std::string::npos) << printed;
}

} // namespace
} // namespace nerio
