/*
 * Stands in for the system's login items and its log, so that a test can run a switch without
 * touching either. The test sets the status, outcomes and errors beforehand, and afterwards
 * compares the calls and lines gathered here.
 */
#pragma once

#include "LoginItemService.h"
#include "SystemLog.h"

#include <optional>
#include <string>
#include <vector>

namespace nerio {

// A login-item service whose answers the test scripts; it records every call that acts.
struct FakeLoginItems : LoginItemService {
    Status current = Status::notRegistered;
    Status afterRegister = Status::enabled;
    Status afterUnregister = Status::notRegistered;
    std::optional<std::string> registerError;
    std::optional<std::string> unregisterError;
    std::vector<std::string> calls;

    Status status() const override { return current; }
    Result registerItem() override {
        calls.push_back("register");
        if (registerError)
            return Result::failure(*registerError);
        // Reached only on success: a scripted error leaves current as it was, so status() goes on
        // giving the old answer.
        current = afterRegister;
        return Result::success();
    }
    Result unregisterItem() override {
        calls.push_back("unregister");
        if (unregisterError)
            return Result::failure(*unregisterError);
        current = afterUnregister;
        return Result::success();
    }
    void openSettings() override { calls.push_back("openSettings"); }
};

struct CapturedLog : SystemLog {
    std::vector<std::string> lines;
    void write(const std::string& line) override { lines.push_back(line); }
};

} // namespace nerio
