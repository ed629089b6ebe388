/*
 * Checks that AtomicFile replaces a file as a whole or not at all, and that it creates missing
 * folders as private ones. Each test works in a folder from testFolder and looks at the outcome
 * from outside: the error text, the content, the mode and the number of entries, since a leftover
 * temporary would show up as one entry too many. The failures are real ones from the system, such
 * as a file used as a folder or a write over the size limit.
 */
#include "AtomicFile.h"

#include "TestFiles.h"

#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace nerio {
namespace {

using test::readFile;
using test::testFolder;

// The mode without the file type bits, or 0 when stat fails, which matches none of the modes
// expected below.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

std::size_t entriesIn(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                  std::filesystem::directory_iterator()));
}

TEST(AtomicFileTest, ReplacesTheWholeFileWithAPrivateOne) {
    const auto folder = testFolder();
    const auto target = folder / "server.pid";
    std::ofstream(target) << "an older and much longer text";
    // Starting from 0777 shows that the 0600 below is not taken over from the old file.
    std::filesystem::permissions(target, std::filesystem::perms::all);

    EXPECT_EQ(AtomicFile::write(target, "4242|638396640000000000"), "");
    EXPECT_EQ(readFile(target), "4242|638396640000000000");
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_EQ(entriesIn(folder), 1u); // no temporary left beside it

    EXPECT_EQ(AtomicFile::write(target, "", 0644), "");
    EXPECT_EQ(readFile(target), "");
    EXPECT_EQ(modeOf(target), 0644u);
}

TEST(AtomicFileTest, FailureKeepsTheOldFileAndLeavesNoTemporary) {
    const auto folder = testFolder();
    const auto target = folder / "entry.desktop";
    std::ofstream(target) << "old";

    // Not even root can create a file inside a regular file or rename over a folder.
    EXPECT_EQ(AtomicFile::write(target / "inside", "new"), "Not a directory");
    const auto folderTarget = folder / "a-folder";
    std::filesystem::create_directory(folderTarget);
    // With a file inside, the folder also shows that a refused write leaves its content alone.
    std::ofstream(folderTarget / "keep") << "kept";
    EXPECT_EQ(AtomicFile::write(folderTarget, "new"), "Is a directory");

    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(readFile(folderTarget / "keep"), "kept");
    EXPECT_EQ(entriesIn(folder), 2u);
}

TEST(AtomicFileTest, WriteCutShortKeepsTheOldFile) {
    const auto folder = testFolder();
    const auto target = folder / "server.pid";
    std::ofstream(target) << "old";

    // A file size limit stops the write half-way, as a full disk would, and binds root too.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousHandler {};
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with EFBIG instead, and the test can see the error.
    sigaction(SIGXFSZ, &ignore, &previousHandler);
    rlimit previousLimit{};
    getrlimit(RLIMIT_FSIZE, &previousLimit);
    rlimit small = previousLimit;
    // Only the soft limit is lowered, so it can be raised again without privileges. The 64 KiB
    // written below are 16 times this limit.
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);

    const auto error = AtomicFile::write(target, std::string(64 * 1024, 'x'));

    // The limit holds for the whole process, so it is lifted before the checks, whose output may
    // itself go to a file.
    setrlimit(RLIMIT_FSIZE, &previousLimit);
    sigaction(SIGXFSZ, &previousHandler, nullptr);

    EXPECT_EQ(error, "File too large");
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(entriesIn(folder), 1u);
}

TEST(AtomicFileTest, CreatesMissingFoldersPrivateAndLeavesExistingOnesAlone) {
    const auto base = testFolder();
    std::filesystem::permissions(base, std::filesystem::perms(0755));
    const auto deep = base / "Logs" / "NerioAdmin" / "";

    EXPECT_EQ(AtomicFile::createFolders(deep), "");
    EXPECT_TRUE(std::filesystem::is_directory(base / "Logs" / "NerioAdmin"));
    EXPECT_EQ(modeOf(base), 0755u);
    EXPECT_EQ(modeOf(base / "Logs"), 0700u);
    EXPECT_EQ(modeOf(base / "Logs" / "NerioAdmin"), 0700u);

    // 0750 differs from the 0700 of new folders, so a second call that set the mode again would be
    // noticed.
    std::filesystem::permissions(base / "Logs", std::filesystem::perms(0750));
    EXPECT_EQ(AtomicFile::createFolders(deep), ""); // existing is fine
    EXPECT_EQ(modeOf(base / "Logs"), 0750u);
}

TEST(AtomicFileTest, FolderBlockedByAFileIsAnError) {
    const auto base = testFolder();
    std::ofstream(base / "plain") << "x";
    // The file is in the way first as the last folder and then as a parent; both give the same
    // error.
    EXPECT_EQ(AtomicFile::createFolders(base / "plain"), "Not a directory");
    EXPECT_EQ(AtomicFile::createFolders(base / "plain" / "below"), "Not a directory");
    EXPECT_EQ(AtomicFile::createFolders(""), "No such file or directory");
    EXPECT_EQ(readFile(base / "plain"), "x");
}

} // namespace
} // namespace nerio
