#include "LogTrimmer.h"

#include "SupervisorFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace nerio {

using supervisor_files::Descriptor;

namespace {

// The byte at `offset`, or nothing when it cannot be read.
std::optional<char> byteAt(int fd, off_t offset) {
    char byte = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, &byte, 1, offset);
        if (n == 1)
            return byte;
        if (n < 0 && errno == EINTR)
            continue;
        return std::nullopt;
    }
}

// Just past the last line feed before `size`, or 0 when there is none.
off_t endOfLastLine(int fd, off_t size) {
    std::vector<char> buffer(64 * 1024);
    off_t end = size;
    while (end > 0) {
        const off_t start = end > off_t(buffer.size()) ? end - off_t(buffer.size()) : 0;
        const ssize_t n = ::pread(fd, buffer.data(), std::size_t(end - start), start);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != end - start)
            return 0;
        for (ssize_t i = n; i > 0; --i)
            if (buffer[std::size_t(i - 1)] == '\n')
                return start + i;
        end = start;
    }
    return 0;
}

// Where to cut: the last block boundary that follows a line feed, else the last boundary
// before the end of the last line. Always short of `size`: the file system cuts no range
// that reaches the end.
off_t chooseCut(int fd, off_t size, off_t block) {
    for (off_t boundary = (size - 1) / block * block; boundary > 0; boundary -= block) {
        const auto before = byteAt(fd, boundary - 1);
        if (!before)
            return 0;
        if (*before == '\n')
            return boundary;
    }
    const off_t lineEnd = endOfLastLine(fd, size);
    const off_t cut = lineEnd / block * block;
    return cut < size ? cut : cut - block;
}

// Copies the first `length` bytes of `from` to `to` in the kernel where it can, by reading
// and writing where it cannot. 0 or errno.
int copyHead(int from, int to, off_t length) {
    off_t done = 0;
    bool inKernel = true;
    std::vector<char> buffer;
    while (done < length) {
        const auto want = std::size_t(length - done);
        ssize_t n;
        if (inKernel) {
            off_t in = done;
            n = ::copy_file_range(from, &in, to, nullptr, want, 0);
            if (n < 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                inKernel = false;
                continue;
            }
        } else {
            buffer.resize(std::min<std::size_t>(want, 1 << 20));
            n = ::pread(from, buffer.data(), buffer.size(), done);
            if (n > 0) {
                for (ssize_t written = 0; written < n;) {
                    const ssize_t w =
                        ::write(to, buffer.data() + written, std::size_t(n - written));
                    if (w < 0 && errno == EINTR)
                        continue;
                    if (w <= 0)
                        return w < 0 ? errno : EIO;
                    written += w;
                }
            }
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO; // shorter than it was a moment ago: not the log we measured
        done += n;
    }
    return 0;
}

} // namespace

LogTrimmer::LogTrimmer(std::filesystem::path log, std::filesystem::path previous,
                       std::uint64_t limit)
    : log_(std::move(log))
    , previous_(std::move(previous))
    , limit_(limit) {}

LogTrimmer::~LogTrimmer() {
    finish();
}

void LogTrimmer::trimIfNeeded() {
    if (busy_.load(std::memory_order_acquire) || collapseRefused_.load(std::memory_order_relaxed))
        return;
    struct stat info {};
    if (::lstat(log_.c_str(), &info) != 0 || std::uint64_t(info.st_size) <= limit_ ||
        std::uint64_t(info.st_size) <= retryAbove_.load(std::memory_order_relaxed))
        return;
    finish(); // the last trim has ended; release its thread
    busy_.store(true, std::memory_order_relaxed);
    worker_ = std::thread([this, size = std::uint64_t(info.st_size)] { run(size); });
}

void LogTrimmer::finish() {
    if (worker_.joinable())
        worker_.join();
}

void LogTrimmer::run(std::uint64_t size) {
    const Result result = trim(log_, previous_, limit_);
    // A full disk or a folder we may not write fails the same way at the next tick: try again
    // only once the log has grown by another limit's worth.
    if (result.outcome == Outcome::failed)
        retryAbove_.store(size + limit_, std::memory_order_relaxed);
    if (result.outcome == Outcome::cannotCollapse) {
        // Nothing was changed; the rotation at the next launch still bounds the log.
        collapseRefused_.store(true, std::memory_order_relaxed);
        std::fprintf(stderr,
                     "nerio-admin-launcher: %s cannot be shortened while the server runs on "
                     "this file system (%s); it is rotated at the server's next launch\n",
                     log_.c_str(), std::strerror(result.error));
    }
    busy_.store(false, std::memory_order_release);
}

LogTrimmer::Result LogTrimmer::trim(const std::filesystem::path& log,
                                    const std::filesystem::path& previous, std::uint64_t limit) {
    const Descriptor in(::open(log.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    struct stat info {};
    if (in.get() < 0 || ::fstat(in.get(), &info) != 0)
        return {Outcome::failed, 0, errno};
    if (!S_ISREG(info.st_mode) || std::uint64_t(info.st_size) <= limit)
        return {};
    struct statfs fs {};
    if (::fstatfs(in.get(), &fs) != 0)
        return {Outcome::failed, 0, errno};
    const auto block = off_t(fs.f_bsize > 0 ? fs.f_bsize : 4096);
    const off_t cut = chooseCut(in.get(), info.st_size, block);
    if (cut <= 0)
        return {};

    std::string temporary = previous.string() + ".XXXXXX";
    const Descriptor out(::mkostemp(temporary.data(), O_CLOEXEC));
    if (out.get() < 0)
        return {Outcome::failed, 0, errno};
    auto fail = [&](Outcome outcome, int error) {
        ::unlink(temporary.c_str());
        return Result{outcome, 0, error};
    };
    if (const int error = copyHead(in.get(), out.get(), cut))
        return fail(Outcome::failed, error);
    // The server's writes wait while the cut runs: some 10 ms for a 40 MiB log.
    if (::fallocate(in.get(), FALLOC_FL_COLLAPSE_RANGE, 0, cut) != 0) {
        const int error = errno;
        return fail(error == EOPNOTSUPP || error == ENOSYS || error == EINVAL
                        ? Outcome::cannotCollapse
                        : Outcome::failed,
                    error);
    }
    // From here the head lives only in the copy: should the rename fail, it stays under its
    // temporary name rather than be deleted.
    if (::rename(temporary.c_str(), previous.c_str()) != 0)
        return {Outcome::failed, std::uint64_t(cut), errno};
    return {Outcome::trimmed, std::uint64_t(cut), 0};
}

} // namespace nerio
