#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace nerio {

// Files the launcher writes are replaced as a whole, never seen half-written, and private to
// the user. Every operation returns the system's description of what failed, or "" on success.
class AtomicFile {
public:
    AtomicFile() = delete;

    // Whether the file must outlive a power loss, or only be seen whole by its readers.
    enum class Durability { synced, renamedOnly };

    // Writes a temporary file beside the target, flushes it to disk (unless asked not to) and
    // renames it over the target. On failure the old file is left as it was and the temporary
    // is removed.
    static std::string write(const std::filesystem::path& target, std::string_view contents,
                             mode_t mode = 0600, Durability durability = Durability::synced);

    // Creates the folder and any missing parents; folders made here get mode 0700, folders
    // that already exist are left alone.
    static std::string createFolders(const std::filesystem::path& folder);
};

} // namespace nerio
