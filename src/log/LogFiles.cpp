/*
 * Writes a byte array in full to a file descriptor and turns errno values into readable text,
 * reporting failures through return values.
 */
#include "LogFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nerio::log_files {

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
        // A write that takes nothing sets no errno, and retrying it could loop forever.
        if (written == 0)
            return EIO;
        data += written;
        left -= static_cast<size_t>(written);
    }
    return 0;
}

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace nerio::log_files
