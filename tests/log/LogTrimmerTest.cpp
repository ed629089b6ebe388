// Trimming server.log while a server writes to it: nothing lost, nothing doubled.
#include "LogTrimmer.h"

#include "LogChecks.h"
#include "LogFolders.h"
#include "TempHome.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <set>
#include <spawn.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace nerio {
namespace {

using namespace test_logs;
using namespace std::chrono_literals;

using Outcome = LogTrimmer::Outcome;

class LogTrimming : public testing::Test {
public:
    std::filesystem::path log() const { return folder.path() / "server.log"; }
    std::filesystem::path previous() const { return folder.path() / "server.1.log"; }

    void SetUp() override {
        if (folder.path().empty())
            GTEST_SKIP() << folder.whyNot();
    }

    TempHome home;
    CollapsibleFolder folder{home.root()};
};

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
    expectOnlyTheLogs(folder.path());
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
        // Output without line feeds is cut all the same, inside a line if need be.
        CutCase{"no line feed at all",
                [](off_t block) { return std::string(std::size_t(block) * 3, 'x'); }, 100,
                [](off_t block) { return 2 * block; }},
        CutCase{"a line end too early for the limit",
                [](off_t block) { return "a\n" + std::string(std::size_t(block) * 3, 'x'); }, 100,
                [](off_t block) { return 3 * block; }},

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
    // A new generation may take the old one's inode: its change time tells them apart.
    std::pair<ino_t, std::int64_t> lastGeneration;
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
        if (::stat(previous().c_str(), &info) != 0)
            continue;
        const std::pair generation(info.st_ino, std::int64_t(info.st_ctim.tv_sec) * 1'000'000'000 +
                                                    info.st_ctim.tv_nsec);
        if (generation != lastGeneration) {
            lastGeneration = generation;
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
    writeFile(folder / "server.log", original);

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

// The trimmer keeps the folder open between ticks: one removed and made again is found.
TEST(LogTrimmer, FollowsTheLogFolderMadeAgain) {
    TempHome home;
    if (!canCollapse(home.root()))
        GTEST_SKIP() << "the test folder cannot collapse files";
    const auto folder = home.root() / "Logs";
    std::filesystem::create_directories(folder);
    LogTrimmer trimmer(folder / "server.log", folder / "server.1.log", 64 * 1024);
    append(folder / "server.log", numberedLines(1, 10));
    trimmer.trimIfNeeded();
    trimmer.finish();

    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string output = numberedLines(1, 2000);
    append(folder / "server.log", output);
    trimmer.trimIfNeeded();
    trimmer.finish();
    EXPECT_EQ(readAll(folder / "server.1.log") + readAll(folder / "server.log"), output);
    EXPECT_LT(std::filesystem::file_size(folder / "server.log"), 64u * 1024);
}

// A trim abandoned after any of its steps, as a kill leaves it, is settled by the next one:
// every line in exactly one generation, nothing else left in the folder.
struct StopCase {
    const char* name;
    LogTrimmer::Step step;
    int occurrence; // of that step in the trim: its first piece, or its last
};

class LogTrimStops : public LogTrimming, public testing::WithParamInterface<StopCase> {};

TEST_P(LogTrimStops, TheNextTrimSettlesIt) {
    const auto& c = GetParam();
    constexpr std::uint64_t limit = 512 * 1024;
    writeFile(log(), numberedLines(1, 50000)); // 4 MB: four pieces
    writeFile(previous(), "an older generation\n");

    int seen = 0;
    LogTrimmer::trim(log(), previous(), limit, [&](LogTrimmer::Step step) {
        return step == c.step && ++seen == c.occurrence;
    });
    ASSERT_EQ(seen, c.occurrence) << "the trim never got there";
    append(log(), numberedLines(50001, 1000)); // the server writes on

    // A launch settles it before rotating; each line is then in one generation.
    LogTrimmer::recover(log(), previous());
    EXPECT_EQ(readAll(previous()) + readAll(log()), numberedLines(1, 51000));

    // The next tick finishes the move.
    const auto next = LogTrimmer::trim(log(), previous(), limit);
    EXPECT_NE(next.outcome, Outcome::failed);
    EXPECT_EQ(readAll(previous()) + readAll(log()), numberedLines(1, 51000));
    EXPECT_LE(std::filesystem::file_size(log()), limit);
    expectOnlyTheLogs(folder.path());
}

INSTANTIATE_TEST_SUITE_P(
    LogTrimmer, LogTrimStops,
    testing::Values(StopCase{"old_generation_removed", LogTrimmer::Step::oldGenerationRemoved, 1},
                    StopCase{"first_record_written", LogTrimmer::Step::recordWritten, 1},
                    StopCase{"first_piece_copied", LogTrimmer::Step::pieceCopied, 1},
                    StopCase{"first_piece_cut", LogTrimmer::Step::pieceCut, 1},
                    StopCase{"last_record_written", LogTrimmer::Step::recordWritten, 4},
                    StopCase{"last_piece_copied", LogTrimmer::Step::pieceCopied, 4},
                    StopCase{"last_piece_cut", LogTrimmer::Step::pieceCut, 4}),
    [](const auto& param) { return std::string(param.param.name); });

// A server that redraws its progress with carriage returns prints no line feed at all: its
// log is held within the limit and one tick's growth all the same, and nothing is lost.
TEST_F(LogTrimming, OutputWithoutLineFeedsStaysWithinTheLimit) {
    constexpr std::uint64_t limit = 1024 * 1024;
    std::string tick;
    for (int percent = 0; tick.size() < 600 * 1000; percent = (percent + 1) % 100)
        tick += "\rprogress " + std::to_string(percent) + "%   ";
    LogTrimmer trimmer(log(), previous(), limit);
    std::string written;
    for (int n = 0; n < 10; ++n) {
        append(log(), tick);
        written += tick;
        EXPECT_LE(std::filesystem::file_size(log()), limit + tick.size()) << "tick " << n;
        trimmer.trimIfNeeded();
        trimmer.finish();
    }
    const std::string kept = readAll(previous()) + readAll(log());
    EXPECT_TRUE(written.ends_with(kept));
    EXPECT_LE(std::filesystem::file_size(log()), limit);
    std::printf("6 MB without line feeds, a 1 MiB limit: server.log %ju bytes at the end\n",
                std::uintmax_t(std::filesystem::file_size(log())));
}

// Where the log reads the same one piece further on, a piece copied but not yet cut cannot be
// told from one cut: it is kept twice rather than risk losing it.
TEST_F(LogTrimming, KeepsAPieceTwiceWhereTheLogCannotTell) {
    const std::string original(3 * LogTrimmer::pieceSize, 'x');
    writeFile(log(), original + "\n");
    int copies = 0;
    LogTrimmer::trim(log(), previous(), 1024, [&](LogTrimmer::Step step) {
        return step == LogTrimmer::Step::pieceCopied && ++copies == 1;
    });
    LogTrimmer::recover(log(), previous());
    EXPECT_EQ(readAll(previous()).size(), LogTrimmer::pieceSize);
    EXPECT_EQ(readAll(log()), original + "\n");
}

// A writer and a trimmer in processes of their own on a small ext4, as a server and its
// launcher are.
class LogHelpers : public testing::Test {
public:
    TempHome home;

    void SetUp() override {
        if (disk_.path().empty())
            GTEST_SKIP() << disk_.whyNot();
    }
    void TearDown() override {
        for (const pid_t pid : {trimmer_, writer_})
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
    }

    std::filesystem::path log() const { return disk_.path() / "server.log"; }
    std::filesystem::path previous() const { return disk_.path() / "server.1.log"; }

    pid_t spawn(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), NERIO_LOG_HELPER);
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        return pid;
    }
    // As fast as it can, or at most `bytesPerSecond`.
    void startWriter(double bytesPerSecond = 0) {
        std::vector<std::string> arguments{"write", log(), (home.root() / "refused").string()};
        if (bytesPerSecond > 0)
            arguments.push_back(std::to_string(bytesPerSecond));
        writer_ = spawn(arguments);
    }
    // The numbers of the lines the disk has refused so far.
    std::set<long long> refused() const {
        std::set<long long> numbers;
        std::ifstream in(home.root() / "refused");
        for (long long n = 0; in >> n;)
            numbers.insert(n);
        return numbers;
    }
    // Stops the writer; the numbers of the lines the disk refused.
    std::set<long long> stopWriter() {
        ::kill(std::exchange(writer_, 0), SIGTERM);
        ::wait(nullptr);
        return refused();
    }

protected:
    LoopExt4 disk_{home.root(), 64 * 1024 * 1024};
    pid_t writer_ = 0;
    pid_t trimmer_ = 0;
};

TEST_F(LogHelpers, EveryLineStaysOnceWhereverTheTrimmerIsKilled) {
    constexpr std::uint64_t limit = 1536 * 1024; // two pieces a trim
    startWriter();
    const auto start = std::random_device()(); // printed, to replay a failure
    std::mt19937 random(start);
    LineCount total;
    for (int round = 0; round < 40; ++round) {
        trimmer_ = spawn({"trim", log(), previous(), std::to_string(limit)});
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 80000));
        ::kill(trimmer_, SIGKILL);
        ::waitpid(std::exchange(trimmer_, 0), nullptr, 0);
        // The writer waits while the logs are looked at, however long that takes in this
        // build, so that it cannot fill the disk meanwhile.
        ::kill(writer_, SIGSTOP);

        // What the next launcher's first ticks do: settle the trim cut short and go on with
        // it, then trim afresh while the writer has left the log over its limit.
        for (int tick = 0; tick < 20; ++tick) {
            const auto next = LogTrimmer::trim(log(), previous(), limit);
            ASSERT_NE(next.outcome, Outcome::failed) << std::strerror(next.error);
            if (next.outcome == Outcome::nothingToDo)
                break;
        }
        expectOnlyTheLogs(disk_.path());
        // A line the disk refused is the writer's loss, not the trim's.
        const auto count = countLines(readAll(previous()) + readAll(log()), refused());
        ASSERT_FALSE(count.malformed) << "round " << round << ", random start " << start;
        EXPECT_EQ(count.lost, 0) << "round " << round << ", random start " << start;
        EXPECT_EQ(count.doubled, 0) << "round " << round << ", random start " << start;
        ::kill(writer_, SIGCONT);
        total.lines += count.lines;
        total.lost += count.lost;
        total.doubled += count.doubled;
    }
    stopWriter();
    std::printf("40 kills: %lld lines counted, %lld lost, %lld doubled\n", total.lines, total.lost,
                total.doubled);
}

// A trim cut short, and then the log grows until the two logs alone fill the disk: going on
// into the same server.1.log needs room that only dropping it can give.
TEST_F(LogHelpers, LogsThatFillTheDiskThemselvesGiveUpTheOlderGeneration) {
    constexpr std::uint64_t limit = 1024 * 1024;
    append(log(), numberedLines(1, 100000)); // 8 MB
    int pieces = 0;
    LogTrimmer::trim(log(), previous(), limit, [&](LogTrimmer::Step step) {
        return step == LogTrimmer::Step::pieceCut && ++pieces == 2;
    });
    ASSERT_TRUE(std::filesystem::exists(LogTrimmer::recordFile(log())));

    const int fd = ::open(log().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int next = 100001;
    for (bool room = true; room; next += 1000) {
        const std::string lines = numberedLines(next, 1000);
        room = ::write(fd, lines.data(), lines.size()) == ssize_t(lines.size());
    }
    ::close(fd);
    struct statfs fs {};
    ASSERT_EQ(::statfs(disk_.path().c_str(), &fs), 0);
    ASSERT_LT(std::uint64_t(fs.f_bavail) * fs.f_bsize, LogTrimmer::pieceSize);

    const auto result = LogTrimmer::trim(log(), previous(), limit);
    EXPECT_EQ(result.outcome, Outcome::trimmed) << std::strerror(result.error);
    expectOnlyTheLogs(disk_.path());
    EXPECT_LE(std::filesystem::file_size(log()), limit);
    // What was moved before the disk filled went with the older generation; everything
    // after it is here once, save the start of the line that the cut short trim split.
    std::string logs = readAll(previous()) + readAll(log());
    const auto firstEnd = logs.find('\n');
    ASSERT_NE(firstEnd, std::string::npos);
    EXPECT_NE(firstEnd + 1, 80u) << "the new generation begins with a whole line";
    logs.erase(0, firstEnd + 1);
    const auto count = countLines(logs);
    EXPECT_FALSE(count.malformed);
    EXPECT_EQ(count.lost, 0);
    EXPECT_EQ(count.doubled, 0);
    EXPECT_EQ(count.first, 2 * 1024 * 1024 / 80 + 2) << "the line after the split one";
}

TEST_F(LogHelpers, AFullDiskIsToldOnceAndTrimmingResumesOnceFreed) {
    constexpr std::uint64_t limit = 4 * 1024 * 1024;
    // A server that talks a lot, as fast as the disk of the attack that found this.
    startWriter(6e6);
    LogTrimmer trimmer(log(), previous(), limit);
    const auto tick = [&] {
        trimmer.trimIfNeeded();
        trimmer.finish();
        std::this_thread::sleep_for(10ms); // a tick, compressed
    };
    // Trimming first, and caught up: a trimmer that fell behind the writer under load would
    // have left the disk to the logs themselves, and here something else fills it.
    const auto trimmedAndCaughtUp = [&] {
        std::error_code noLog, noPrevious;
        const auto both = std::filesystem::file_size(log(), noLog) +
                          std::filesystem::file_size(previous(), noPrevious);
        return !noLog && !noPrevious && both <= 3 * limit;
    };
    for (int n = 0; n < 6000 && !trimmedAndCaughtUp(); ++n)
        tick();
    ASSERT_TRUE(trimmedAndCaughtUp()) << "no trim, or the trimmer never caught up";

    // Something else takes every free block, and takes again what a trim frees.
    testing::internal::CaptureStderr();
    const auto ballast = disk_.path() / "ballast";
    const int fd = ::open(ballast.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    off_t taken = 0;
    bool told = false;
    for (int n = 0; n < 100; ++n) {
        for (off_t chunk = 64 * 1024 * 1024; chunk >= 4096;)
            if (::fallocate(fd, 0, taken, chunk) == 0)
                taken += chunk;
            else
                chunk /= 2;
        struct statfs fs {};
        ASSERT_EQ(::statfs(disk_.path().c_str(), &fs), 0);
        EXPECT_EQ(fs.f_bavail, 0u) << "the disk is not full";
        tick();
        told = told || trimmer.diskFull();
    }
    ::close(fd);
    EXPECT_TRUE(told);

    std::filesystem::remove(ballast);
    tick();
    // Reading the log can take seconds under sanitizers, in which the writer alone would fill
    // the disk again: it waits meanwhile.
    ::kill(writer_, SIGSTOP);
    const std::string logWhenFreed = readAll(log());
    const long long firstAfter = countLines(logWhenFreed).first;
    const long long freedAt = [&] {
        const auto end = logWhenFreed.size() / 80 * 80;
        return end == 0 ? 0 : std::stoll(logWhenFreed.substr(end - 80, 10));
    }();
    ::kill(writer_, SIGCONT);
    // A trim begun after the disk was freed has made a new generation: it starts at the
    // head the log had then, or later where a trim cut short went on first.
    bool resumed = false;
    for (int n = 0; n < 3000 && !resumed; ++n) {
        tick();
        resumed = !trimmer.diskFull() && firstLineNumber(previous()) >= firstAfter;
    }
    EXPECT_TRUE(resumed) << "trimming did not resume once the disk had room";
    const std::string said = testing::internal::GetCapturedStderr();
    const auto refused = stopWriter();
    trimmer.trimIfNeeded();
    trimmer.finish();

    if (!refused.empty()) { // a line the disk cut short is finished later, not refused
        EXPECT_LE(*refused.rbegin(), freedAt) << "lines refused after the disk had room";
    }
    std::size_t saidFull = 0;
    for (auto at = said.find("is full"); at != std::string::npos; at = said.find("is full", at + 1))
        ++saidFull;
    EXPECT_EQ(saidFull, 1u) << said;
    // Where the two logs alone filled the disk, the older one was dropped for room, and the
    // new one may begin with the end of a line whose start went with it.
    std::string logs = readAll(previous()) + readAll(log());
    if (const auto end = logs.find('\n'); end != std::string::npos && end + 1 != 80)
        logs.erase(0, end + 1);
    const auto count = countLines(logs, refused);
    EXPECT_FALSE(count.malformed);
    EXPECT_EQ(count.lost, 0);
    EXPECT_EQ(count.doubled, 0);
    std::printf("full disk: %zu lines refused, %lld kept from line %lld\n", refused.size(),
                count.lines, count.first);
}

// A trim fails for want of room; then room comes back, from elsewhere or from the log itself
// deleted. The disk counts as full no longer from the first tick that finds the room, whether
// or not the log still has anything to trim.
class RoomComesBack : public LogHelpers, public testing::WithParamInterface<bool> {};

TEST_P(RoomComesBack, TheDiskIsFullNoLongerAtTheNextTick) {
    const bool logDeleted = GetParam();
    // More than the blocks kept for root, which the ballast takes as well.
    append(log(), numberedLines(1, 100000)); // 8 MB
    LogTrimmer trimmer(log(), previous(), 1024 * 1024);
    const auto tick = [&] {
        trimmer.trimIfNeeded();
        trimmer.finish();
    };
    const auto ballast = disk_.path() / "ballast";
    const int fd = ::open(ballast.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    off_t taken = 0;
    for (off_t chunk = 64 * 1024 * 1024; chunk >= 4096;)
        if (::fallocate(fd, 0, taken, chunk) == 0)
            taken += chunk;
        else
            chunk /= 2;
    ::close(fd);
    testing::internal::CaptureStderr();
    tick(); // the trim fails for want of room
    tick();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(trimmer.diskFull());
    ASSERT_TRUE(std::filesystem::exists(log()));

    std::filesystem::remove(logDeleted ? log() : ballast);
    tick();
    EXPECT_FALSE(trimmer.diskFull());
}

INSTANTIATE_TEST_SUITE_P(LogTrimmer, RoomComesBack, testing::Bool(), [](const auto& param) {
    return std::string(param.param ? "from_the_log_deleted" : "from_elsewhere");
});

// logrotate itself, copying and emptying the log or renaming it and making a new one, against a
// writing server while trims run: the trim in its way ends cleanly, and no line is doubled in
// the two logs.
class LogRotated : public LogHelpers, public testing::WithParamInterface<const char*> {};

TEST_P(LogRotated, WhileTrimsRun) {
    if (std::system("command -v logrotate >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no logrotate here";
    const auto config = home.root() / "logrotate.conf";
    writeFile(config, log().string() + " {\n    " + GetParam() +
                          "\n    rotate 1\n    missingok\n    nocompress\n}\n");
    const std::string rotate = "logrotate -f -s " + (home.root() / "logrotate.state").string() +
                               " " + config.string() + " 2>&1";
    constexpr std::uint64_t limit = 1024 * 1024;
    startWriter(20e6);
    LogTrimmer trimmer(log(), previous(), limit);
    // Rotations one after the other, and ticks as often as a trim ends, so that they meet.
    std::atomic<int> rotations{0};
    std::thread logrotate([&] {
        for (; rotations < 40; ++rotations)
            EXPECT_EQ(std::system(rotate.c_str()), 0) << "rotation " << rotations;
    });
    while (rotations < 40) {
        trimmer.trimIfNeeded();
        std::this_thread::sleep_for(1ms);
    }
    logrotate.join();
    stopWriter();
    trimmer.finish();
    trimmer.trimIfNeeded(); // settles what the last rotation cut short
    trimmer.finish();
    EXPECT_FALSE(std::filesystem::exists(LogTrimmer::recordFile(log())));
    EXPECT_EQ(countDoubled(readAll(previous()) + readAll(log())), 0);
}

INSTANTIATE_TEST_SUITE_P(LogTrimmer, LogRotated, testing::Values("copytruncate", "create"),
                         [](const auto& param) { return std::string(param.param); });

} // namespace
} // namespace nerio
