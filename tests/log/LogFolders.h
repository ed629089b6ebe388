#pragma once

// Log folders for tests of the log: one whose file system can cut a file's head, a small
// loop-mounted ext4 to fill, and the numbered lines a server writes.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace nerio::test_logs {

void writeFile(const std::filesystem::path& file, const std::string& content);
void append(const std::filesystem::path& file, const std::string& text);
std::string readAll(const std::filesystem::path& file);
// The number the file's first line begins with; 0 without one.
long long firstLineNumber(const std::filesystem::path& file);
mode_t modeOf(const std::filesystem::path& path);
off_t blockSize(const std::filesystem::path& folder);
// Whether the file system under `folder` can cut the head off a file.
bool canCollapse(const std::filesystem::path& folder);
// Lines of 80 bytes, numbered from `first`, as the stand-in server writes them.
std::string numberedLines(int first, int count);

// A small ext4 image mounted through a loop device, which needs root.
class LoopExt4 {
public:
    LoopExt4(const std::filesystem::path& base, std::uintmax_t size) {
        if (::geteuid() != 0) {
            why_ = "mounting an ext4 image needs root";
            return;
        }
        const auto image = base / "ext4.img";
        mount_ = base / "mnt";
        std::filesystem::create_directories(mount_);
        std::filesystem::resize_file((writeFile(image, ""), image), size);
        const std::string mkfs = "mkfs.ext4 -q -F " + image.string() + " >/dev/null 2>&1";
        const std::string mount =
            "mount -o loop " + image.string() + " " + mount_.string() + " 2>/dev/null";
        if (std::system(mkfs.c_str()) != 0 || std::system(mount.c_str()) != 0) {
            why_ = "no ext4 image could be mounted through a loop device";
            mount_.clear();
        }
    }
    ~LoopExt4() {
        if (!mount_.empty())
            std::system(("umount " + mount_.string()).c_str());
    }
    LoopExt4(const LoopExt4&) = delete;
    LoopExt4& operator=(const LoopExt4&) = delete;

    // Empty when none could be mounted.
    const std::filesystem::path& path() const { return mount_; }
    const std::string& whyNot() const { return why_; }

private:
    std::filesystem::path mount_;
    std::string why_;
};

// A folder whose file system can collapse: the test's own, or else a loop-mounted ext4.
class CollapsibleFolder {
public:
    explicit CollapsibleFolder(const std::filesystem::path& base) {
        std::filesystem::create_directories(base / "logs");
        if (canCollapse(base / "logs")) {
            path_ = base / "logs";
            return;
        }
        image_ = std::make_unique<LoopExt4>(base, 32 * 1024 * 1024);
        path_ = image_->path();
        if (path_.empty())
            why_ = "the test folder cannot collapse files, and " + image_->whyNot();
    }

    const std::filesystem::path& path() const { return path_; }
    const std::string& whyNot() const { return why_; }

private:
    std::unique_ptr<LoopExt4> image_;
    std::filesystem::path path_;
    std::string why_;
};

} // namespace nerio::test_logs
