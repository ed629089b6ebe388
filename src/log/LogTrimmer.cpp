#include "LogTrimmer.h"

#include "LogFiles.h"
#include "TrimRecord.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace nerio {

using log_files::Descriptor;

namespace {

// How much of the log's head tells whether a piece has been cut yet.
constexpr off_t probeLength = 4096;

// FNV-1a of `length` bytes at `offset`, or nothing when they cannot all be read.
std::optional<std::uint64_t> hashRange(int fd, off_t offset, off_t length) {
    if (length < 0 || length > probeLength)
        return std::nullopt;
    std::vector<char> buffer(static_cast<std::size_t>(length));
    for (off_t done = 0; done < length;) {
        const ssize_t n =
            ::pread(fd, buffer.data() + done, std::size_t(length - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        done += n;
    }
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : buffer) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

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
// before the end of the last line, as long as either leaves the log within `limit`; else the
// last boundary of all, even inside a line: a line cut in two is better than a disk filled.
// Always short of `size`: the file system cuts no range that reaches the end.
off_t chooseCut(int fd, off_t size, off_t block, off_t limit) {
    const off_t last = (size - 1) / block * block;
    const off_t least = size - limit; // the cut that brings the log within its limit
    for (off_t boundary = last; boundary > 0 && boundary >= least; boundary -= block) {
        const auto before = byteAt(fd, boundary - 1);
        if (!before)
            return 0;
        if (*before == '\n')
            return boundary;
    }
    const off_t lineEnd = endOfLastLine(fd, size);
    const off_t cut = std::min(lineEnd / block * block, last);
    return cut > 0 && cut >= least ? cut : last;
}

// Copies `length` bytes from the head of `from` to `to` at `at`, in the kernel where it can,
// by reading and writing where it cannot. 0 or errno.
int copyHead(int from, int to, off_t at, off_t length) {
    off_t done = 0;
    bool inKernel = true;
    std::vector<char> buffer;
    while (done < length) {
        const auto want = std::size_t(length - done);
        ssize_t n;
        if (inKernel) {
            off_t in = done;
            off_t out = at + done;
            n = ::copy_file_range(from, &in, to, &out, want, 0);
            if (n < 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                inKernel = false;
                continue;
            }
        } else {
            buffer.resize(std::min<std::size_t>(want, 1 << 20));
            n = ::pread(from, buffer.data(), buffer.size(), done);
            for (ssize_t written = 0; written < n;) {
                const ssize_t w = ::pwrite(to, buffer.data() + written, std::size_t(n - written),
                                           at + done + written);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    return w < 0 ? errno : EIO;
                written += w;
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

// Ends a trim's record; an empty server.1.log it made for nothing goes with it.
void dropRecord(const std::filesystem::path& record, const std::filesystem::path& previous,
                const std::optional<TrimRecord>& r) {
    ::unlink(record.c_str());
    struct stat info {};
    if (r && ::lstat(previous.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0 &&
        info.st_ino == r->previousInode)
        ::unlink(previous.c_str());
}

// Puts the piece a record names in exactly one file: the copy goes unless the log shows the
// piece cut. What is left of the trim to move, when the record still holds for the open log
// and its server.1.log.
std::optional<std::uint64_t> settlePiece(int log, const struct stat& info,
                                         const std::filesystem::path& previous,
                                         const TrimRecord& r) {
    if (std::uint64_t(info.st_dev) != r.logDevice || std::uint64_t(info.st_ino) != r.logInode)
        return std::nullopt; // another log now: nothing of ours to undo
    const Descriptor out(::open(previous.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    struct stat copy {};
    if (out.get() < 0 || ::fstat(out.get(), &copy) != 0 ||
        std::uint64_t(copy.st_ino) != r.previousInode)
        return std::nullopt;
    // Lengths the files cannot hold are another trim's, or no trim's at all.
    const auto copied = std::uint64_t(copy.st_size);
    if (r.piece == 0 || r.piece > LogTrimmer::pieceSize || r.probe > std::uint64_t(probeLength) ||
        copied < r.before || copied - r.before > r.piece)
        return std::nullopt;
    bool cut = false;
    if (copied == r.before + r.piece) {
        // The cut only ever follows a whole copy. A log whose head reads both as the piece's
        // start and as what followed it (one repeating itself at the piece's length) cannot
        // tell: the copy stays, so such a piece may be kept twice but is never lost.
        const auto head = hashRange(log, 0, off_t(r.probe));
        cut = !head || *head != r.head || *head == r.after;
    }
    if (!cut && copied > r.before)
        ::ftruncate(out.get(), off_t(r.before));
    // What is left to move lies in the log as it is now, short of its end, or the log has
    // been shortened since and the trim is over.
    const std::uint64_t left = cut ? r.remaining : r.remaining + r.piece;
    if (r.remaining >= std::uint64_t(info.st_size) || left >= std::uint64_t(info.st_size))
        return std::nullopt;
    return left;
}

// Settles what an earlier trim left; how much of it is still to move into the same
// server.1.log, when anything is.
std::optional<std::uint64_t> settleEarlierTrim(int log, const struct stat& info,
                                               const std::filesystem::path& logPath,
                                               const std::filesystem::path& previous) {
    const auto record = LogTrimmer::recordFile(logPath);
    ::unlink((record.string() + ".new").c_str()); // a record a kill left half made
    const auto r = TrimRecord::read(record);
    const auto remaining = r ? settlePiece(log, info, previous, *r) : std::nullopt;
    if (!remaining || *remaining == 0) {
        dropRecord(record, previous, r);
        return std::nullopt;
    }
    return remaining;
}

} // namespace

std::filesystem::path LogTrimmer::recordFile(const std::filesystem::path& log) {
    return TrimRecord::fileFor(log);
}

LogTrimmer::LogTrimmer(std::filesystem::path log, std::filesystem::path previous,
                       std::uint64_t limit)
    : log_(std::move(log))
    , logName_(log_.filename().string())
    , previous_(std::move(previous))
    , limit_(limit) {
    struct stat info {};
    unsettled_.store(::lstat(recordFile(log_).c_str(), &info) == 0, std::memory_order_relaxed);
}

LogTrimmer::~LogTrimmer() {
    finish();
    if (folder_ >= 0)
        ::close(folder_);
}

void LogTrimmer::openFolder() {
    if (folder_ >= 0)
        ::close(folder_);
    folder_ = ::open(log_.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

void LogTrimmer::trimIfNeeded() {
    // The room is looked at even while a trim runs, so that a notice goes at the next tick.
    if (folder_ < 0)
        openFolder();
    struct statfs fs {};
    if (folder_ >= 0 && ::fstatfs(folder_, &fs) == 0) {
        // What an unprivileged server may still write: less than a trim needs is full, and so
        // is no more than a trim that failed for want of room left.
        const std::uint64_t room = std::uint64_t(fs.f_bavail) * std::uint64_t(fs.f_bsize);
        const bool full =
            room < pieceSize || room <= roomAtFailure_.load(std::memory_order_relaxed);
        if (full && !diskFull_.load(std::memory_order_relaxed))
            std::fprintf(stderr,
                         "nerio-admin-launcher: the disk holding the server's log is full (%s); "
                         "the server's output is lost until there is room again\n",
                         log_.parent_path().c_str());
        diskFull_.store(full, std::memory_order_relaxed);
    }
    if (busy_.load(std::memory_order_acquire) || collapseRefused_.load(std::memory_order_relaxed))
        return;
    struct stat info {};
    const auto findLog = [&] {
        return ::fstatat(folder_, logName_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    };
    bool found = findLog();
    if (!found && errno == ENOENT) {
        openFolder(); // the folder may have been made again since
        found = findLog();
    }
    const bool over = found && std::uint64_t(info.st_size) > limit_;
    if (!over && !unsettled_.load(std::memory_order_relaxed))
        return;
    finish(); // the last trim has ended; release its thread
    busy_.store(true, std::memory_order_relaxed);
    try {
        worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        busy_.store(false, std::memory_order_relaxed); // no thread to spare: the next tick
    }
}

void LogTrimmer::finish() {
    if (worker_.joinable())
        worker_.join();
}

void LogTrimmer::settle() {
    finish();
    openFolder(); // a launch may have made it again
    recover(log_, previous_);
    struct stat info {};
    unsettled_.store(::lstat(recordFile(log_).c_str(), &info) == 0, std::memory_order_relaxed);
}

void LogTrimmer::forgetTrim() {
    ::unlink(recordFile(log_).c_str());
    unsettled_.store(false, std::memory_order_relaxed);
}

void LogTrimmer::run() {
    Result result{Outcome::failed, 0, ENOMEM};
    try {
        result = trim(log_, previous_, limit_);
    } catch (const std::exception&) {
        // Nothing the trim meets may end the launcher; the next tick tries again.
    }
    // A failed trim is taken up again at the next tick: room may have come back by then.
    unsettled_.store(result.outcome == Outcome::failed, std::memory_order_relaxed);
    if (result.outcome != Outcome::failed) {
        roomAtFailure_.store(noFailure, std::memory_order_relaxed);
    } else if (result.error == ENOSPC || result.error == EDQUOT) {
        // The disk counts as full until it has more room than now, with the piece given back.
        struct statfs fs {};
        const bool known = ::statfs(log_.parent_path().c_str(), &fs) == 0;
        roomAtFailure_.store(known ? std::uint64_t(fs.f_bavail) * std::uint64_t(fs.f_bsize) : 0,
                             std::memory_order_relaxed);
    }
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

void LogTrimmer::recover(const std::filesystem::path& log, const std::filesystem::path& previous) {
    struct stat info {};
    if (::lstat(recordFile(log).c_str(), &info) != 0)
        return;
    const Descriptor in(::open(log.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.get() < 0 || ::fstat(in.get(), &info) != 0) {
        if (errno == ENOENT)
            dropRecord(recordFile(log), previous, TrimRecord::read(recordFile(log)));
        return;
    }
    settleEarlierTrim(in.get(), info, log, previous);
}

namespace {

using Outcome = LogTrimmer::Outcome;
using Step = LogTrimmer::Step;

// One trim, as LogTrimmer::trim describes; `outOfRoom` when a trim cut short could not go on
// for want of room.
LogTrimmer::Result moveHead(const std::filesystem::path& log, const std::filesystem::path& previous,
                            std::uint64_t limit, const LogTrimmer::StopAt& stopAt,
                            bool& outOfRoom) {
    const auto stop = [&](Step step) { return stopAt && stopAt(step); };
    const Descriptor in(::open(log.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    struct stat info {};
    if (in.get() < 0 || ::fstat(in.get(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT)
            LogTrimmer::recover(log, previous);
        return {error == ENOENT ? Outcome::nothingToDo : Outcome::failed, 0, error};
    }
    // A trim cut short goes on where it stopped, so server.1.log still ends with a whole line.
    const auto remaining = settleEarlierTrim(in.get(), info, log, previous);
    off_t cut = off_t(remaining.value_or(0));
    int fd = -1;
    if (remaining)
        fd = ::open(previous.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (!S_ISREG(info.st_mode) || std::uint64_t(info.st_size) <= limit)
            return {};
        struct statfs fs {};
        if (::fstatfs(in.get(), &fs) != 0)
            return {Outcome::failed, 0, errno};
        const auto block = off_t(fs.f_bsize > 0 ? fs.f_bsize : 4096);
        // Asked to cut past the end, a file system that can cut refuses the range and one that
        // cannot refuses the request: found out before the old generation goes.
        if (::fallocate(in.get(), FALLOC_FL_COLLAPSE_RANGE, 0,
                        (info.st_size / block + 1024) * block) == 0 ||
            errno != EINVAL) {
            const int error = errno;
            return {error == EOPNOTSUPP || error == ENOSYS ? Outcome::cannotCollapse
                                                           : Outcome::failed,
                    0, error};
        }
        cut = chooseCut(in.get(), info.st_size, block, off_t(limit));
        if (cut <= 0)
            return {};
        // The old generation goes first: it is about to be replaced, and on a full disk its
        // room is what lets the head move at all.
        ::unlink(previous.c_str());
        if (stop(Step::oldGenerationRemoved))
            return {Outcome::failed, 0, 0};
        fd = ::open(previous.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    const Descriptor out(fd);
    struct stat copy {};
    if (out.get() < 0 || ::fstat(out.get(), &copy) != 0)
        return {Outcome::failed, 0, errno};

    const auto record = LogTrimmer::recordFile(log);
    off_t moved = 0;
    // The server only appends: a log shorter than this, or another file under its name, has
    // been emptied, cut or replaced by someone else, and what is left of the trim is void.
    off_t least = info.st_size;
    const auto changedUnderUs = [&] {
        struct stat named {};
        return ::fstat(in.get(), &info) != 0 || info.st_size < least ||
               ::lstat(log.c_str(), &named) != 0 || named.st_dev != info.st_dev ||
               named.st_ino != info.st_ino;
    };
    // The pieces already moved stay where they are; the one on its way goes back.
    const auto endHere = [&](off_t copiedUpTo) {
        if (copiedUpTo >= 0)
            ::ftruncate(out.get(), copiedUpTo);
        TrimRecord ours;
        ours.previousInode = std::uint64_t(copy.st_ino);
        dropRecord(record, previous, ours);
        return LogTrimmer::Result{moved > 0 ? Outcome::trimmed : Outcome::nothingToDo,
                                  std::uint64_t(moved), 0};
    };
    while (moved < cut) {
        const off_t piece = std::min(off_t(LogTrimmer::pieceSize), cut - moved);
        struct stat now {};
        if (changedUnderUs() || info.st_size <= piece)
            return endHere(-1);
        if (::fstat(out.get(), &now) != 0)
            return {Outcome::failed, std::uint64_t(moved), errno};
        const off_t probe = std::min(probeLength, info.st_size - piece);
        const auto head = hashRange(in.get(), 0, probe);
        const auto after = hashRange(in.get(), piece, probe);
        if (!head || !after)
            return {Outcome::failed, std::uint64_t(moved), EIO};
        const TrimRecord r{std::uint64_t(info.st_dev),
                           std::uint64_t(info.st_ino),
                           std::uint64_t(copy.st_ino),
                           std::uint64_t(now.st_size),
                           std::uint64_t(piece),
                           std::uint64_t(cut - moved - piece),
                           std::uint64_t(probe),
                           *head,
                           *after};
        int error = r.write(record);
        if (error == 0 && stop(Step::recordWritten))
            return {Outcome::failed, std::uint64_t(moved), 0};
        if (error == 0 && (error = copyHead(in.get(), out.get(), now.st_size, piece)) != 0) {
            ::ftruncate(out.get(), now.st_size); // give the room back at once
            if (changedUnderUs())
                return endHere(now.st_size);
        }
        if (error != 0) {
            outOfRoom = remaining && (error == ENOSPC || error == EDQUOT);
            return {Outcome::failed, std::uint64_t(moved), error};
        }
        if (stop(Step::pieceCopied))
            return {Outcome::failed, std::uint64_t(moved), 0};
        // The server's writes wait while the cut runs.
        if (::fallocate(in.get(), FALLOC_FL_COLLAPSE_RANGE, 0, piece) != 0) {
            error = errno;
            if (changedUnderUs())
                return endHere(now.st_size);
            ::ftruncate(out.get(), now.st_size);
            return {Outcome::failed, std::uint64_t(moved), error};
        }
        moved += piece;
        least = info.st_size - piece;
        if (stop(Step::pieceCut))
            return {Outcome::failed, std::uint64_t(moved), 0};
    }
    ::unlink(record.c_str());
    return {Outcome::trimmed, std::uint64_t(moved), 0};
}

} // namespace

LogTrimmer::Result LogTrimmer::trim(const std::filesystem::path& log,
                                    const std::filesystem::path& previous, std::uint64_t limit,
                                    const StopAt& stopAt) {
    bool outOfRoom = false;
    const Result result = moveHead(log, previous, limit, stopAt, outOfRoom);
    if (!outOfRoom)
        return result;
    // The two logs alone fill the disk, and going on needs room that only the older one can
    // give. The next trim would drop it anyway: give up this one, whose head is whole in one
    // file or the other, and trim afresh. The new server.1.log may then begin with the end of
    // a line whose start went with the old one.
    ::unlink(recordFile(log).c_str());
    return moveHead(log, previous, limit, stopAt, outOfRoom);
}

} // namespace nerio
