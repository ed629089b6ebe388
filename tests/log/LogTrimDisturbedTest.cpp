// What users and their tools do to the log while a trim is under way: empty it, shorten it,
// replace it, delete it, or spoil the trim's record. The trim ends cleanly, the next one
// settles what is left, and no line is doubled.
#include "LogChecks.h"
#include "LogFolders.h"
#include "LogTrimmer.h"
#include "TempHome.h"
#include "TrimRecord.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <unistd.h>

namespace nerio {
namespace {

using namespace test_logs;
using Outcome = LogTrimmer::Outcome;
using Step = LogTrimmer::Step;

constexpr std::uint64_t limit = 512 * 1024;
constexpr int originalLines = 50000; // 4 MB: four pieces

enum class LogChange { emptied, shorterThanThePiece, longerThanThePiece, replaced, deleted };
enum class RecordChange { truncated, emptied, corrupted, swapped };

const char* nameOf(Step step) {
    switch (step) {
    case Step::oldGenerationRemoved:
        return "old_generation_removed";
    case Step::recordWritten:
        return "record_written";
    case Step::pieceCopied:
        return "piece_copied";
    case Step::pieceCut:
        return "piece_cut";
    }
    return "";
}

const char* nameOf(LogChange change) {
    switch (change) {
    case LogChange::emptied:
        return "log_emptied";
    case LogChange::shorterThanThePiece:
        return "log_cut_short_of_the_piece";
    case LogChange::longerThanThePiece:
        return "log_cut_past_the_piece";
    case LogChange::replaced:
        return "log_replaced";
    case LogChange::deleted:
        return "log_deleted";
    }
    return "";
}

const char* nameOf(RecordChange change) {
    switch (change) {
    case RecordChange::truncated:
        return "record_truncated";
    case RecordChange::emptied:
        return "record_emptied";
    case RecordChange::corrupted:
        return "record_corrupted";
    case RecordChange::swapped:
        return "record_swapped";
    }
    return "";
}

class DisturbedTrim : public testing::Test {
public:
    std::filesystem::path log() const { return folder.path() / "server.log"; }
    std::filesystem::path previous() const { return folder.path() / "server.1.log"; }
    std::filesystem::path record() const { return LogTrimmer::recordFile(log()); }

    void SetUp() override {
        if (folder.path().empty())
            GTEST_SKIP() << folder.whyNot();
        writeFile(log(), numberedLines(1, originalLines));
    }

    void change(LogChange change) {
        switch (change) {
        case LogChange::emptied:
            std::filesystem::resize_file(log(), 0);
            return;
        case LogChange::shorterThanThePiece:
            std::filesystem::resize_file(log(), 80 * 100);
            return;
        case LogChange::longerThanThePiece:
            std::filesystem::resize_file(log(), (LogTrimmer::pieceSize / 80 + 1000) * 80);
            return;
        case LogChange::replaced:
            writeFile(folder.path() / "server.log.new", numberedLines(100001, 1000));
            std::filesystem::rename(folder.path() / "server.log.new", log());
            nextLine = 101001;
            return;
        case LogChange::deleted:
            std::filesystem::remove(log());
            return;
        }
    }

    void change(RecordChange change, const std::string& earlierRecord) {
        const std::string text = readAll(record());
        switch (change) {
        case RecordChange::truncated: // within its last number
            writeFile(record(), text.substr(0, text.size() - 2));
            return;
        case RecordChange::emptied:
            writeFile(record(), "");
            return;
        case RecordChange::corrupted: {
            // Lengths far beyond the files, for the same log and server.1.log.
            auto r = TrimRecord::read(record());
            ASSERT_TRUE(r);
            r->before = r->piece = r->remaining = r->probe = std::uint64_t(1) << 62;
            ASSERT_EQ(r->write(record()), 0);
            return;
        }
        case RecordChange::swapped:
            writeFile(record(), earlierRecord);
            return;
        }
    }

    // The server writes on, the next launch settles the trim, and the ticks after it trim
    // until nothing is left to do: none fails, and only the two logs are left, within the
    // limit, no line in them twice.
    LineCount settleAndCount() {
        append(log(), numberedLines(nextLine, 1000));
        LogTrimmer::recover(log(), previous());
        for (int tick = 0; tick < 20; ++tick) {
            const auto next = LogTrimmer::trim(log(), previous(), limit);
            EXPECT_NE(next.outcome, Outcome::failed) << std::strerror(next.error);
            if (next.outcome == Outcome::nothingToDo)
                break;
        }
        expectOnlyTheLogs(folder.path());
        EXPECT_LE(std::filesystem::file_size(log()), limit);
        // A trim given up may leave a new server.1.log beginning inside a line.
        std::string logs = readAll(previous()) + readAll(log());
        if (const auto end = logs.find('\n'); end != std::string::npos && end + 1 != 80)
            logs.erase(0, end + 1);
        return countLines(logs);
    }

    TempHome home;
    CollapsibleFolder folder{home.root()};
    int nextLine = originalLines + 1; // of what the server writes after the change
};

// The log changes at a step of the trim's first piece; the trim goes on, or is killed there.
class LogChangedUnderATrim : public DisturbedTrim,
                             public testing::WithParamInterface<std::tuple<Step, LogChange, bool>> {
};

TEST_P(LogChangedUnderATrim, EndsItCleanly) {
    const auto [step, what, killed] = GetParam();
    bool changed = false;
    const auto result = LogTrimmer::trim(log(), previous(), limit, [&](Step at) {
        if (at != step || changed)
            return false;
        changed = true;
        change(what);
        return killed;
    });
    ASSERT_TRUE(changed) << "the trim never got there";
    if (!killed) {
        EXPECT_NE(result.outcome, Outcome::failed) << std::strerror(result.error);
    }
    settleAndCount();
    EXPECT_EQ(countDoubled(readAll(previous()) + readAll(log())), 0);
}

INSTANTIATE_TEST_SUITE_P(
    LogTrimmer, LogChangedUnderATrim,
    testing::Combine(testing::Values(Step::oldGenerationRemoved, Step::recordWritten,
                                     Step::pieceCopied, Step::pieceCut),
                     testing::Values(LogChange::emptied, LogChange::shorterThanThePiece,
                                     LogChange::longerThanThePiece, LogChange::replaced,
                                     LogChange::deleted),
                     testing::Bool()),
    [](const auto& param) {
        return std::string(nameOf(std::get<0>(param.param))) + "_" +
               nameOf(std::get<1>(param.param)) +
               (std::get<2>(param.param) ? "_killed" : "_going_on");
    });

// The trim is killed at a step of its second piece, and then its record is spoiled: the
// record is dropped or settled, never trusted, and no line is lost.
class RecordChangedAfterAKill : public DisturbedTrim,
                                public testing::WithParamInterface<std::tuple<Step, RecordChange>> {
};

TEST_P(RecordChangedAfterAKill, IsNeverTrusted) {
    const auto [step, what] = GetParam();
    std::string firstRecord;
    int seen = 0;
    LogTrimmer::trim(log(), previous(), limit, [&](Step at) {
        if (at == Step::recordWritten && firstRecord.empty())
            firstRecord = readAll(record());
        return at == step && ++seen == 2;
    });
    ASSERT_EQ(seen, 2) << "the trim never got there";
    change(what, firstRecord);
    const auto count = settleAndCount();
    EXPECT_FALSE(count.malformed);
    EXPECT_EQ(count.doubled, 0);
    EXPECT_EQ(count.lost, 0);
}

INSTANTIATE_TEST_SUITE_P(
    LogTrimmer, RecordChangedAfterAKill,
    testing::Combine(testing::Values(Step::recordWritten, Step::pieceCopied, Step::pieceCut),
                     testing::Values(RecordChange::truncated, RecordChange::emptied,
                                     RecordChange::corrupted, RecordChange::swapped)),
    [](const auto& param) {
        return std::string(nameOf(std::get<0>(param.param))) + "_" +
               nameOf(std::get<1>(param.param));
    });

} // namespace
} // namespace nerio
