#include "LogFollower.h"

#include "EventWait.h"
#include "LogTrimmer.h"
#include "TempHome.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>

namespace nerio {
namespace {

void append(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::app) << text;
}

std::string numberedLines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

struct LastLines {
    const char* name;
    std::string text;
    qint64 lines;
    std::string expected;
};

void PrintTo(const LastLines& testCase, std::ostream* out) {
    *out << testCase.name;
}

class LastLinesTest : public ::testing::TestWithParam<LastLines> {
protected:
    TempHome home_;
};

TEST_P(LastLinesTest, StartWhereTheLastLinesBegin) {
    const auto file = home_.root() / "server.log";
    append(file, GetParam().text);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto size = static_cast<off_t>(GetParam().text.size());
    const off_t start = LogFollower::startOfLastLines(fd, size, GetParam().lines);
    ::close(fd);
    EXPECT_EQ(GetParam().text.substr(static_cast<size_t>(start)), GetParam().expected);
}

// Long enough to cross the 64 KiB blocks it is read backwards in.
const std::string manyLines = numberedLines(20000);

INSTANTIATE_TEST_SUITE_P(
    Cases, LastLinesTest,
    ::testing::Values(LastLines{"empty", "", 3, ""}, LastLines{"none", "a\nb\n", 0, ""},
                      LastLines{"one", "a\nb\nc\n", 1, "c\n"},
                      LastLines{"two", "a\nb\nc\n", 2, "b\nc\n"},
                      LastLines{"all", "a\nb\nc\n", 3, "a\nb\nc\n"},
                      LastLines{"moreThanThere", "a\nb\nc\n", 9, "a\nb\nc\n"},
                      LastLines{"unfinishedLastLine", "a\nb\nc", 1, "c"},
                      LastLines{"emptyLines", "a\n\n\n", 2, "\n\n"},
                      LastLines{"acrossBlocks", manyLines, 15000,
                                manyLines.substr(manyLines.find("line 5000\n"))},
                      LastLines{"lineLongerThanABlock", "x\n" + std::string(100000, 'y') + "\nz\n",
                                2, std::string(100000, 'y') + "\nz\n"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

class LogFollowerTest : public ::testing::Test {
protected:
    LogFollowerTest()
        : follower_(file_, [this](std::string_view text) {
            seen_ += text;
            seenBytes_ += text.size();
        }) {}

    bool sees(const std::string& text) {
        return test::waitUntil([&] { return seen_.find(text) != std::string::npos; });
    }

    TempHome home_;
    std::filesystem::path file_ = home_.root() / "Logs" / "server.log";
    std::string seen_;
    std::atomic<std::size_t> seenBytes_{0}; // read by other threads than the follower's
    LogFollower follower_;
};

TEST_F(LogFollowerTest, FollowsAcrossRotationAndTruncation) {
    std::filesystem::create_directories(file_.parent_path());
    append(file_, "old\n");
    ASSERT_TRUE(follower_.start(0));
    append(file_, "appended\n");
    ASSERT_TRUE(sees("appended\n"));

    // Renamed away and written to once more before the new file appears: both are read.
    std::filesystem::rename(file_, file_.parent_path() / "server.1.log");
    append(file_.parent_path() / "server.1.log", "last of the old\n");
    append(file_, "first of the new\n");
    ASSERT_TRUE(sees("first of the new\n"));
    append(file_, "second of the new\n");
    ASSERT_TRUE(sees("second of the new\n"));

    std::filesystem::resize_file(file_, 0);
    append(file_, "after truncation\n");
    ASSERT_TRUE(sees("after truncation\n"));
    EXPECT_EQ(seen_, "appended\nlast of the old\nfirst of the new\nsecond of the new\n"
                     "after truncation\n");
}

TEST_F(LogFollowerTest, WaitsForALogThatDoesNotExistYet) {
    EXPECT_FALSE(follower_.start(std::nullopt));
    std::filesystem::create_directories(file_.parent_path());
    append(file_, "first\n");
    ASSERT_TRUE(sees("first\n"));
    EXPECT_EQ(seen_, "first\n");
}

// 80-byte lines numbered from `first`, as a busy server writes them.
std::string numberedLine(int n) {
    std::string line = std::to_string(n);
    line.insert(0, 10 - line.size(), '0');
    line.resize(79, '.');
    return line + '\n';
}

// Beside a fast writer, the launcher moves the log's head away again and again, and now and
// then a launch renames the whole log: the follower writes every line once, in order.
TEST_F(LogFollowerTest, WritesEveryLineOnceAcrossTrimsAndRotations) {
    const auto older = file_.parent_path() / "server.1.log";
    std::filesystem::create_directories(file_.parent_path());
    append(file_, "");
    constexpr std::uint64_t limit = 512 * 1024;
    constexpr int lines = 200000; // 16 MB
    constexpr int rotateEvery = 60000;
    ASSERT_TRUE(follower_.start(std::nullopt));

    std::mutex names; // a trim and a rotation never overlap, as in the launcher
    std::atomic<bool> writing{true};
    std::atomic<int> trims{0};
    std::atomic<std::size_t> written{0};
    // A trim or a rotation drops the generation before the last one: as in the launcher, whose
    // ticks are seconds apart, the follower has read what the last change moved before the
    // next one comes, however slow this machine is at the moment.
    std::size_t movedUpTo = 0; // guarded by `names`
    const auto beforeAChange = [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (seenBytes_ < movedUpTo && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    std::thread trimmer([&] {
        while (writing) {
            {
                const std::lock_guard lock(names);
                beforeAChange();
                const auto result = LogTrimmer::trim(file_, older, limit);
                if (result.outcome == LogTrimmer::Outcome::cannotCollapse)
                    return;
                trims += result.outcome == LogTrimmer::Outcome::trimmed ? 1 : 0;
                movedUpTo = written;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // a tick, compressed
        }
    });
    std::thread writer([&] {
        int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        for (int n = 1; n <= lines; ++n) {
            if (n % rotateEvery == 0) {
                const std::lock_guard lock(names);
                beforeAChange();
                ::close(fd);
                std::filesystem::remove(older);
                std::filesystem::rename(file_, older);
                fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
                movedUpTo = written;
            }
            const std::string line = numberedLine(n);
            if (::write(fd, line.data(), line.size()) != ssize_t(line.size()))
                break;
            written += line.size();
            // About 16 MB/s: a trim every few ticks.
            if (n % 200 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::close(fd);
        writing = false;
    });

    const std::string last = numberedLine(lines);
    const bool all =
        test::waitUntil([&] { return seen_.ends_with(last); }, std::chrono::seconds(60));
    writer.join();
    trimmer.join();
    if (trims == 0)
        GTEST_SKIP() << "the file system here cannot cut a file's head";
    ASSERT_TRUE(all) << "the last line never came";
    EXPECT_GE(trims, 5);
    // Line by line: how many came again, how many never came.
    int next = 1;
    int doubled = 0;
    int lost = 0;
    for (std::size_t at = 0; at < seen_.size(); at += 80) {
        const int n = std::stoi(seen_.substr(at, 10));
        ASSERT_EQ(seen_.substr(at, 80), numberedLine(n)) << "a line broken at byte " << at;
        doubled += n < next ? 1 : 0;
        lost += n > next ? n - next : 0;
        next = std::max(next, n + 1);
    }
    EXPECT_EQ(doubled, 0) << "of " << lines << " lines, over " << trims << " trims";
    EXPECT_EQ(lost, 0) << "of " << lines << " lines, over " << trims << " trims";
    EXPECT_EQ(next, lines + 1);
}

} // namespace
} // namespace nerio
