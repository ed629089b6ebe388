#pragma once

#include "WrittenURL.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace nerio {

// The server's URL as ServerSettings::serverURL() gives it, but the settings file is read and
// parsed again only when it has changed: a file with the same device, inode, size and
// modification and status-change times gives the URL it gave last time, for the price of one
// stat. One per caller, used from one thread.
class ServerURLSource {
public:
    // A file changed this close to its reading may change again within the same timestamp, so
    // it is read again next time; a file system with whole-second times waits 2 s instead.
    static constexpr std::chrono::milliseconds settleTime{10};

    WrittenURL serverURL();

    // How often the file was opened (or an open tried), for those who check that it was not.
    std::uint64_t reads() const { return reads_; }

private:
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        mode_t type = 0;
        timespec modified{};
        timespec changed{};
        bool exists = false;
    };

    const std::filesystem::path& settingsFile();
    WrittenURL read(const Identity& seen);
    void tellTooLarge();
    static bool same(const Identity& a, const Identity& b);

    // The environment the data folder came from, and the file it gave.
    std::optional<std::string> dataDirVariable_, dataHomeVariable_, homeVariable_;
    bool located_ = false;
    std::filesystem::path file_;

    std::optional<Identity> identity_;
    WrittenURL url_;
    bool tooLargeTold_ = false;
    std::uint64_t reads_ = 0;
};

} // namespace nerio
