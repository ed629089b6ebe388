#pragma once

#include <QByteArray>
#include <QString>
#include <unistd.h>

// Writing to the log and naming system errors, without exceptions.
namespace nerio::log_files {

// Writes every byte, going on after short writes and interruptions. 0 or errno.
int writeAll(int fd, const QByteArray& bytes);

// The system's description of an errno value.
QString errorText(int error);

// Closes the file descriptor it holds when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace nerio::log_files
