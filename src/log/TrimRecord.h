#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace nerio {

// The piece of a trim on its way from the head of server.log to the end of server.1.log,
// kept in a small file beside the log so that a trim cut short is settled by the next one.
struct TrimRecord {
    std::uint64_t logDevice = 0;
    std::uint64_t logInode = 0;
    std::uint64_t previousInode = 0;
    std::uint64_t before = 0; // the length of server.1.log before the piece
    std::uint64_t piece = 0;
    std::uint64_t remaining = 0; // of the trim, after this piece
    std::uint64_t probe = 0;     // bytes hashed at either end of the cut
    std::uint64_t head = 0;      // the log's first bytes before the cut...
    std::uint64_t after = 0;     // ...and after it

    // The record of the trim of `log`, beside it.
    static std::filesystem::path fileFor(const std::filesystem::path& log);

    // Nothing when the file is missing or is not a whole record.
    static std::optional<TrimRecord> read(const std::filesystem::path& file);

    // Written beside and renamed over, so a kill leaves the old record or the new one whole.
    // 0 or errno.
    int write(const std::filesystem::path& file) const;
};

} // namespace nerio
