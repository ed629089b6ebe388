/*
 * Reads a file whole through raw descriptor calls, giving up once the text outgrows the caller's
 * limit, so that a huge file is never loaded in full.
 */
#include "SmallFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace nerio {

std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::size_t limit,
                                         bool* tooLarge) {
    // O_NONBLOCK keeps a named pipe in the file's place from hanging us.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> result;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            break;
        // Only end of file fills the result; a read error leaves it empty.
        if (count == 0) {
            result = std::move(text);
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
        // With a limit of 4096, a file of 4096 bytes passes and one more byte fails.
        if (text.size() > limit) {
            if (tooLarge != nullptr)
                *tooLarge = true;
            break;
        }
    }
    ::close(fd);
    return result;
}

} // namespace nerio
