#pragma once

#include <string>

namespace nerio {

// The desktop's record that starts the launcher when the user logs in.
class LoginItemService {
public:
    enum class Status { enabled, requiresApproval, notRegistered, notFound };

    struct Result {
        bool ok = true;
        std::string error; // the system's description when !ok

        static Result success() { return {}; }
        static Result failure(std::string description) { return {false, std::move(description)}; }
    };

    virtual ~LoginItemService() = default;

    virtual Status status() const = 0;
    virtual Result registerItem() = 0;
    virtual Result unregisterItem() = 0;

    // Shows the user where login items are switched on and off.
    virtual void openSettings() = 0;
};

} // namespace nerio
