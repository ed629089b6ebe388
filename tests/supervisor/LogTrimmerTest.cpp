// Trimming server.log while a server writes to it: nothing lost, nothing doubled.
#include "LogTrimmer.h"

#include "SupervisorFixture.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace nerio {
namespace {

using Outcome = LogTrimmer::Outcome;

std::string readAll(const std::filesystem::path& file) {
    return SupervisorFixture::readFile(file).value_or(std::string());
}

off_t blockSize(const std::filesystem::path& folder) {
    struct statfs fs {};
    return ::statfs(folder.c_str(), &fs) == 0 ? off_t(fs.f_bsize) : 4096;
}

// Whether the file system under `folder` can cut the head off a file.
bool canCollapse(const std::filesystem::path& folder) {
    const auto probe = folder / "collapse-probe";
    const off_t block = blockSize(folder);
    SupervisorFixture::writeFile(probe, std::string(std::size_t(block) * 2, 'x'));
    const int fd = ::open(probe.c_str(), O_RDWR | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fallocate(fd, FALLOC_FL_COLLAPSE_RANGE, 0, block) == 0;
    if (fd >= 0)
        ::close(fd);
    std::filesystem::remove(probe);
    return ok;
}

// A folder whose file system can collapse: the test's own, or else a small ext4 image mounted
// through a loop device, which needs root.
class CollapsibleFolder {
public:
    explicit CollapsibleFolder(const std::filesystem::path& base) {
        std::filesystem::create_directories(base / "logs");
        if (canCollapse(base / "logs")) {
            path_ = base / "logs";
            return;
        }
        if (::geteuid() != 0) {
            why_ = "the test folder cannot collapse files and mounting ext4 needs root";
            return;
        }
        const auto image = base / "ext4.img";
        mount_ = base / "mnt";
        std::filesystem::create_directories(mount_);
        std::filesystem::resize_file((SupervisorFixture::writeFile(image, ""), image),
                                     32 * 1024 * 1024);
        const std::string mkfs = "mkfs.ext4 -q -F " + image.string() + " >/dev/null 2>&1";
        const std::string mount = "mount -o loop " + image.string() + " " + mount_.string();
        if (std::system(mkfs.c_str()) != 0 || std::system(mount.c_str()) != 0) {
            why_ = "the test folder cannot collapse files and no ext4 image could be mounted";
            mount_.clear();
            return;
        }
        path_ = mount_;
    }
    ~CollapsibleFolder() {
        if (!mount_.empty())
            std::system(("umount " + mount_.string()).c_str());
    }

    const std::filesystem::path& path() const { return path_; }
    const std::string& whyNot() const { return why_; }

private:
    std::filesystem::path path_;
    std::filesystem::path mount_;
    std::string why_;
};

class LogTrimming : public SupervisorFixture {
public:
    std::filesystem::path log() const { return folder.path() / "server.log"; }
    std::filesystem::path previous() const { return folder.path() / "server.1.log"; }

    void SetUp() override {
        if (folder.path().empty())
            GTEST_SKIP() << folder.whyNot();
    }

    CollapsibleFolder folder{home.root()};
};

// Lines of 80 bytes, numbered from `first`, as the stand-in server writes them.
std::string numberedLines(int first, int count) {
    std::string text;
    for (int n = first; n < first + count; ++n) {
        std::string line = std::to_string(n);
        line.insert(0, 10 - line.size(), '0');
        line.resize(79, '.');
        text += line + '\n';
    }
    return text;
}

struct CutCase {
    const char* name;
    std::string (*content)(off_t block);
    std::uint64_t limit;
    off_t (*expectedCut)(off_t block); // 0: left alone
};

class LogTrimCuts : public LogTrimming, public testing::WithParamInterface<CutCase> {};

TEST_P(LogTrimCuts, MovesTheHeadWhole) {
    const auto& c = GetParam();
    const off_t block = blockSize(folder.path());
    const std::string original = c.content(block);
    writeFile(log(), original);
    writeFile(previous(), "an older generation\n");

    const auto result = LogTrimmer::trim(log(), previous(), c.limit);
    const auto cut = std::size_t(c.expectedCut(block));
    if (cut == 0) {
        EXPECT_EQ(result.outcome, Outcome::nothingToDo) << c.name;
        EXPECT_EQ(readAll(log()), original) << c.name;
        EXPECT_EQ(readAll(previous()), "an older generation\n") << c.name;
        return;
    }
    EXPECT_EQ(result.outcome, Outcome::trimmed) << c.name;
    EXPECT_EQ(result.cut, cut) << c.name;
    EXPECT_EQ(readAll(previous()), original.substr(0, cut)) << c.name;
    EXPECT_EQ(readAll(log()), original.substr(cut)) << c.name;
    EXPECT_EQ(modeOf(previous()), 0600u) << c.name;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("server.1.log."))
            << c.name << ": a temporary file left behind";
}

INSTANTIATE_TEST_SUITE_P(
    LogTrimmer, LogTrimCuts,
    testing::Values(
        // 80-byte lines: the last block boundary that follows a line end; 4096 and 80 meet
        // every 20480 bytes.
        CutCase{"lines", [](off_t) { return numberedLines(1, 1000); }, 40000,
                [](off_t block) {
                    off_t cut = 80000 / block * block;
                    while (cut % 80 != 0)
                        cut -= block;
                    return cut;
                }},
        CutCase{"exactly at the limit", [](off_t) { return numberedLines(1, 1000); }, 80000,
                [](off_t) { return off_t(0); }},
        // No boundary follows a line end: the cut stays before the end of the last line.
        CutCase{"one long line",
                [](off_t block) {
                    return "a\n" + std::string(std::size_t(block) * 3, 'x') + "\n" +
                           std::string(100, 'y');
                },
                100, [](off_t block) { return 3 * block; }},
        CutCase{"no line yet", [](off_t block) { return std::string(std::size_t(block) * 3, 'x'); },
                100, [](off_t) { return off_t(0); }},
        CutCase{"ends on a boundary",
                [](off_t block) {
                    return std::string(std::size_t(block) - 1, 'x') + "\n" +
                           std::string(std::size_t(block) - 1, 'y') + "\n";
                },
                100, [](off_t block) { return block; }}),
    [](const auto& param) {
        std::string name = param.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// Checks that `text` holds the stand-in server's numbered lines in order, each once, after
// whatever it printed before them; the last may be cut short where the server was stopped.
void expectEveryLineOnce(const std::string& text) {
    std::size_t at = text.find("0000000001");
    ASSERT_NE(at, std::string::npos);
    int expected = 1;
    while (at < text.size()) {
        const std::string want = numberedLines(expected, 1);
        const std::string got = text.substr(at, want.size());
        if (got.size() < want.size()) {
            EXPECT_EQ(got, want.substr(0, got.size())) << "the last line, cut short";
            break;
        }
        ASSERT_EQ(got, want) << "at byte " << at;
        at += want.size();
        ++expected;
    }
}

TEST_F(LogTrimming, KeepsEveryLineOnceWhileTheServerWrites) {
#ifndef NERIO_STAND_IN_SERVER
    GTEST_SKIP() << "no stand-in server in this build";
#else
    constexpr std::uint64_t limit = 256 * 1024;
    home.setEnv("STAND_IN_OUTPUT_RATE", "4000000");
    home.setEnv("STAND_IN_LISTEN_AFTER", "100000");
    const int fd = ::open(log().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    posix_spawn_file_actions_adddup2(&actions, fd, 2);
    char server[] = NERIO_STAND_IN_SERVER;
    char* argv[] = {server, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, server, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd);

    LogTrimmer trimmer(log(), previous(), limit);
    std::string kept; // every generation, in turn
    std::uint64_t lastTotal = 0;
    ino_t lastGeneration = 0;
    int rotations = 0;
    for (int tick = 0; tick < 600 && rotations < 3; ++tick) {
        std::this_thread::sleep_for(20ms); // a tick, compressed
        const std::uint64_t size = std::filesystem::file_size(log());
        const std::uint64_t total = kept.size() + size;
        EXPECT_LE(size, limit + (total - lastTotal)) << "more than one tick's output over";
        lastTotal = total;

        trimmer.trimIfNeeded();
        trimmer.finish();
        struct stat info {};
        if (::stat(previous().c_str(), &info) == 0 && info.st_ino != lastGeneration) {
            lastGeneration = info.st_ino;
            // Lines of one length meet a block boundary only at some offsets, so a line may
            // continue from one generation into the next; joined, they must read whole.
            kept += readAll(previous());
            ++rotations;
        }
    }
    ::kill(pid, SIGKILL); // no parting words after the last line
    int status = 0;
    ::waitpid(pid, &status, 0);

    EXPECT_GE(rotations, 2);
    expectEveryLineOnce(kept + readAll(log()));
#endif
}

TEST(LogTrimmer, LeavesTheLogWholeWhereTheFileSystemCannotCut) {
    const std::filesystem::path shm = "/dev/shm";
    if (!std::filesystem::is_directory(shm) || canCollapse(shm))
        GTEST_SKIP() << "no file system here that refuses to collapse files";
    char pattern[] = "/dev/shm/log-trimmer-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    const std::string original = numberedLines(1, 1000);
    SupervisorFixture::writeFile(folder / "server.log", original);

    LogTrimmer trimmer(folder / "server.log", folder / "server.1.log", 1000);
    testing::internal::CaptureStderr();
    trimmer.trimIfNeeded();
    trimmer.finish();
    trimmer.trimIfNeeded();
    trimmer.finish();
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_EQ(readAll(folder / "server.log"), original);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1)
        << "no old generation and no temporary file";
    EXPECT_NE(said.find("server.log cannot be shortened"), std::string::npos) << said;
    EXPECT_EQ(said.find("cannot", said.find("cannot") + 1), std::string::npos)
        << "said once: " << said;
    std::filesystem::remove_all(folder);
}

// The supervisor trims at its health ticks, on its own thread; the tick returns at once.
class HealthTickTrims : public SupervisorFixture {};

TEST_F(HealthTickTrims, TheLogOfARunningServer) {
    if (!canCollapse(home.root()))
        GTEST_SKIP() << "the test folder cannot collapse files";
    logLimit = 64 * 1024;
    make().startSupervising();
    probe->answer(false); // nothing answers: a launch
    const std::string output = readAll(logFile()) + numberedLines(1, 2000);
    writeFile(logFile(), output);

    loop.advance(3s);
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!std::filesystem::exists(logFolder() / "server.1.log") &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms); // renamed last: once it is there, the trim is done

    const std::string first = readAll(logFolder() / "server.1.log");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first + readAll(logFile()), output);
    EXPECT_LT(std::filesystem::file_size(logFile()), logLimit);
}

TEST_F(HealthTickTrims, ALaunchWaitsForTheTrimUnderWay) {
    if (!canCollapse(home.root()))
        GTEST_SKIP() << "the test folder cannot collapse files";
    logLimit = 1024 * 1024;
    make().startSupervising();
    probe->answer(false);
    const std::string output = readAll(logFile()) + numberedLines(1, 100000); // 8 MB
    writeFile(logFile(), output);

    loop.advance(3s); // the trim starts
    processes.exit(child(), 0);
    loop.runPending(); // a clean exit relaunches at once, rotating first
    ASSERT_EQ(spawnCount(), 2u);

    // The trim went first; the rotation then found a log within the limit and kept it.
    const std::string kept = readAll(logFolder() / "server.1.log") + readAll(logFile());
    EXPECT_FALSE(readAll(logFolder() / "server.1.log").empty());
    ASSERT_TRUE(kept.starts_with(output)) << "lost or doubled output";
    EXPECT_TRUE(kept.substr(output.size()).starts_with("\n=== Nerio Admin launcher"));
}

} // namespace
} // namespace nerio
