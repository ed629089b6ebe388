/*
 * Provides the file helpers of the log tests: writing and reading whole files, asking the file
 * system about modes and blocks, and making numbered 80-byte lines. numberedLines() writes the
 * ten-digit prefix that firstLineNumber() reads back.
 */
#include "LogFolders.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace nerio::test_logs {

void writeFile(const std::filesystem::path& file, const std::string& content) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

void append(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::app) << text;
}

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

long long firstLineNumber(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string digits(10, '\0');
    // A file shorter than ten bytes, or one that starts with anything but ten digits, gives 0.
    return in.read(digits.data(), 10) && digits.find_first_not_of("0123456789") == std::string::npos
               ? std::stoll(digits)
               : 0;
}

mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

off_t blockSize(const std::filesystem::path& folder) {
    struct statfs fs {};
    return ::statfs(folder.c_str(), &fs) == 0 ? off_t(fs.f_bsize) : 4096;
}

bool canCollapse(const std::filesystem::path& folder) {
    const auto probe = folder / "collapse-probe";
    const off_t block = blockSize(folder);
    // Two blocks, because a collapse must cover whole blocks and may not reach the end of the
    // file.
    writeFile(probe, std::string(std::size_t(block) * 2, 'x'));
    const int fd = ::open(probe.c_str(), O_RDWR | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fallocate(fd, FALLOC_FL_COLLAPSE_RANGE, 0, block) == 0;
    if (fd >= 0)
        ::close(fd);
    std::filesystem::remove(probe);
    return ok;
}

std::string numberedLines(int first, int count) {
    std::string text;
    for (int n = first; n < first + count; ++n) {
        std::string line = std::to_string(n);
        // Padding to ten digits needs a number that is not negative. 42 becomes 0000000042, then
        // 69 dots and the line end make 80 bytes.
        line.insert(0, 10 - line.size(), '0');
        line.resize(79, '.');
        text += line + '\n';
    }
    return text;
}

} // namespace nerio::test_logs
