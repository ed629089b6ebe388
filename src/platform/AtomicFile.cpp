#include "AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nerio {
namespace {

std::string describe(int error) {
    return std::strerror(error);
}

bool writeAll(int fd, std::string_view contents) {
    while (!contents.empty()) {
        const ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Makes the rename itself survive a crash; a folder that cannot be synced is no failure.
void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

std::string AtomicFile::write(const std::filesystem::path& target, std::string_view contents,
                              mode_t mode, Durability durability) {
    const bool synced = durability == Durability::synced;
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    // Hidden, and with a name no reader of the folder looks for.
    std::string temporary = folder.native();
    temporary.append("/.").append(target.filename().native()).append(".XXXXXX");

    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return describe(errno);

    int error = 0;
    if (::fchmod(fd, mode) != 0 || !writeAll(fd, contents) || (synced && ::fsync(fd) != 0))
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return describe(error);
    }
    if (synced)
        syncFolder(folder);
    return {};
}

std::string AtomicFile::createFolders(const std::filesystem::path& folder) {
    if (folder.empty())
        return describe(ENOENT);
    // Nearly always there already: one look instead of a mkdir for every level.
    if (struct stat existing{}; ::stat(folder.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))
        return {};
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (part.empty() || part == "/" || part == "." || part == "..")
            continue;
        if (::mkdir(partial.c_str(), 0700) == 0) {
            // A umask may strip even the owner's bits; a folder we make is exactly 0700.
            if (::chmod(partial.c_str(), 0700) != 0)
                return describe(errno);
            continue;
        }
        const int error = errno;
        struct stat existing {};
        if (error != EEXIST)
            return describe(error);
        if (::stat(partial.c_str(), &existing) != 0)
            return describe(errno);
        if (!S_ISDIR(existing.st_mode))
            return describe(ENOTDIR);
    }
    return {};
}

} // namespace nerio
