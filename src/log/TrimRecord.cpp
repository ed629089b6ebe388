/*
 * Keeps the state of one trim step as a single line of text, so that a later trim can settle a
 * step that was cut short. Writing goes to a sibling file that is renamed over the record only
 * once the whole line is in it; reading accepts a line only when its end, its prefix and all nine
 * numbers are there. The two formats must list the fields in the same order, or a record would
 * read back with its values swapped.
 */
#include "TrimRecord.h"

#include "LogFiles.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace nerio {

using log_files::Descriptor;

namespace {

// One line: a name, a version, then the nine numbers in the order of the fields.
constexpr const char* readFormat = "nerio-log-trim 1 %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64
                                   " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 "\n";
constexpr const char* writeFormat =
    "nerio-log-trim 1 %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64
    " %" PRIu64 " %" PRIu64 " %" PRIu64 "\n";
// Nine 64-bit numbers of at most 20 digits, each after a space, add 189 bytes to the 16 of the
// prefix, so a line with its newline needs 206 at most.
constexpr std::size_t textLimit = 512;

} // namespace

std::filesystem::path TrimRecord::fileFor(const std::filesystem::path& log) {
    return std::filesystem::path(log.string() + ".trimming");
}

std::optional<TrimRecord> TrimRecord::read(const std::filesystem::path& file) {
    const Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0)
        return std::nullopt;
    // Zeroed and read one byte short, so the text is terminated for sscanf whatever the file
    // holds.
    char text[textLimit] = {};
    const ssize_t n = ::read(fd.get(), text, sizeof text - 1);
    // A record cut short may still read as nine numbers, the last of them wrong.
    if (n <= 0 || text[n - 1] != '\n')
        return std::nullopt;
    TrimRecord r;
    if (std::sscanf(text, readFormat, &r.logDevice, &r.logInode, &r.previousInode, &r.before,
                    &r.piece, &r.remaining, &r.probe, &r.head, &r.after) != 9)
        return std::nullopt;
    return r;
}

int TrimRecord::write(const std::filesystem::path& file) const {
    char text[textLimit];
    const int length = std::snprintf(text, sizeof text, writeFormat, logDevice, logInode,
                                     previousInode, before, piece, remaining, probe, head, after);
    const std::string fresh = file.string() + ".new";
    const Descriptor fd(
        ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0)
        return errno;
    if (::write(fd.get(), text, std::size_t(length)) != length) {
        // Saved before unlink, which may set errno itself.
        const int error = errno != 0 ? errno : EIO;
        ::unlink(fresh.c_str());
        return error;
    }
    if (::rename(fresh.c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(fresh.c_str());
        return error;
    }
    return 0;
}

} // namespace nerio
