/*
 * Creates folders, reads whole files and replaces files through POSIX calls, reporting failure as
 * an errno value or an empty optional instead of throwing. writeAtomically() relies on writeAll()
 * to fill a temporary file before renaming it over the target; errorText() turns such an errno
 * value into text.
 */
#include "SupervisorFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace nerio::supervisor_files {

int createFolders(const std::filesystem::path& folder) {
    std::filesystem::path current;
    for (const auto& part : folder.lexically_normal()) {
        current /= part;
        // Normalised "/a/b/" yields "/", "a", "b" and an empty last part; only "/a" and "/a/b"
        // need mkdir.
        if (part.empty() || part == "/")
            continue;
        if (::mkdir(current.c_str(), 0700) == 0)
            continue;
        // Saved first, because the stat() below may overwrite errno.
        const int error = errno;
        struct stat info {};
        if (error == EEXIST && ::stat(current.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode))
                continue;
            return ENOTDIR;
        }
        return error;
    }
    return 0;
}

int writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    auto left = static_cast<size_t>(bytes.size());
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // Without this, a write that makes no progress would loop forever.
        if (written == 0)
            return EIO;
        data += written;
        left -= static_cast<size_t>(written);
    }
    return 0;
}

int writeAtomically(const std::filesystem::path& file, const QByteArray& content) {
    // The temporary sits in the target's own folder because rename() cannot cross file systems.
    std::string temporary =
        (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC); // mode 0600
    if (fd < 0)
        return errno;
    int error = writeAll(fd, content);
    // Data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete content.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.c_str(), file.c_str()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(temporary.c_str());
    return error;
}

std::optional<QByteArray> readAll(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // An empty file gives an empty array; nullopt means that opening or reading failed.
    QByteArray content;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<qsizetype>(got));
    }
    ::close(fd);
    return content;
}

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace nerio::supervisor_files
