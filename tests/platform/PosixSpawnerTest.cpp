/*
 * Runs small shell scripts through PosixSpawner and checks what a child is given, how its end is
 * reported and what remains afterwards. request() writes a script and aims its output at the log
 * opened in SetUp; runToExit() spawns it and serves the loop until the handler delivers the exit
 * code. Reports come from the loop, so a test that must see a process end before its report waits
 * on a pidfd with awaitEnd() instead.
 */
#include "PosixSpawner.h"

#include "QtEventLoop.h"
#include "TestFiles.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nerio {
namespace {

using namespace std::chrono_literals;
using test::readFile;
using test::testFolder;
using test::writeScript;

// Every wait below ends as soon as its condition holds; the limit only stops a broken build
// from hanging.
constexpr auto patience = 30s;

// The second argument is ignored and flags are passed as 0. The descriptor stays tied to this one
// process, even if its pid is later reused.
int pidfd_open(pid_t pid, unsigned) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

class PosixSpawnerTest : public testing::Test {
protected:
    void SetUp() override {
        folder_ = testFolder();
        logPath_ = folder_ / "out.log";
        // O_APPEND makes the child write after text already in the log instead of at offset 0.
        // O_CLOEXEC keeps this descriptor itself out of the child, which should hold the log only
        // as its output streams.
        log_ = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(log_, 0);
    }

    void TearDown() override {
        // TearDown also runs after a failed SetUp, when log_ is still -1.
        if (log_ >= 0)
            ::close(log_);
    }

    SpawnRequest request(const std::string& script) {
        // The number keeps counting across tests, so a second request never rewrites a script that
        // may still be running.
        static int counter = 0;
        const auto program = folder_ / ("script" + std::to_string(++counter) + ".sh");
        writeScript(program, script);
        return {program, folder_, {"PATH=/usr/bin:/bin"}, log_};
    }

    // Spawns the script and serves the loop until its exit has been reported.
    std::optional<int> runToExit(const SpawnRequest& req) {
        std::optional<int> code;
        // The result must stay alive while the loop runs, because a dropped child is not reported.
        // It is declared after code and so destroyed first.
        auto result = spawner_.spawn(req, [&code](int exit) { code = exit; });
        EXPECT_TRUE(result.child) << result.error;
        if (!result.child)
            return std::nullopt;
        // If patience runs out, code is still empty, and the caller's comparison with a number
        // fails.
        loop_.runUntil(patience, [&] { return code.has_value(); });
        return code;
    }

    // Blocks until the process has ended, without reaping it.
    static void awaitEnd(int pidfd) {
        // A pidfd turns readable when its process ends, even while that is still a zombie. The
        // descriptor must be valid, as poll skips negative ones and there is no time limit here; a
        // signal merely restarts the wait.
        pollfd entry{pidfd, POLLIN, 0};
        while (poll(&entry, 1, -1) < 0 && errno == EINTR) {
        }
    }

    std::filesystem::path folder_;
    std::filesystem::path logPath_;
    int log_ = -1;
    PosixSpawner spawner_;
    QtEventLoop loop_;
};

TEST_F(PosixSpawnerTest, ChildGetsGivenEnvironmentFolderAndStreams) {
    {
        // Gives the log earlier content, so that a child which truncated or overwrote it would be
        // noticed.
        const int old = ::open(logPath_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_EQ(::write(old, "earlier\n", 8), 8);
        ::close(old);
    }
    // One probe a line: environment, working folder, standard input, end of input, standard error.
    // With /dev/null as input, read fails at once, which is why the expected text has no "read"
    // line.
    auto req = request("echo \"greeting=$GREETING launcher=$NERIO_ADMIN_LAUNCHER\"\n"
                       "pwd\n"
                       "readlink /proc/$$/fd/0\n"
                       "read line && echo \"read $line\"\n"
                       "echo to-stderr >&2\n");
    req.environment = {"PATH=/usr/bin:/bin", "GREETING=hello world", "NERIO_ADMIN_LAUNCHER=1"};

    EXPECT_EQ(runToExit(req), 0);

    EXPECT_EQ(readFile(logPath_), "earlier\n"
                                  "greeting=hello world launcher=1\n" +
                                      folder_.string() + "\n/dev/null\nto-stderr\n");
}

TEST_F(PosixSpawnerTest, ChildInheritsNoDescriptorsBeyondItsStreams) {
    // Left open across exec on purpose: only closing every other descriptor keeps it out.
    const int leak = ::open((folder_ / "marker").c_str(), O_RDONLY | O_CREAT, 0600);
    // A descriptor below 3 would pass for one of the child's streams and be skipped by the check
    // below.
    ASSERT_GE(leak, 3);

    // exec puts ls in the shell's place, so /proc/self is the spawned process itself.
    EXPECT_EQ(runToExit(request("exec ls -l /proc/self/fd")), 0);
    ::close(leak);

    std::istringstream listing(readFile(logPath_));
    int seen = 0;
    for (std::string line; std::getline(listing, line);) {
        const auto arrow = line.find(" -> ");
        // The "total" line at the top has no arrow.
        if (arrow == std::string::npos)
            continue;
        // In "... 12:00 5 -> /dev/null", arrow is the space after the 5 and the search back from
        // there finds the space before it, giving "5"; the target starts four characters past
        // arrow.
        const auto nameStart = line.rfind(' ', arrow - 1) + 1;
        const int fd = std::stoi(line.substr(nameStart, arrow - nameStart));
        const std::string target = line.substr(arrow + 4);
        ++seen;
        if (fd <= 2)
            continue;
        // ls reads its own listing; the shell may keep a copy of standard input.
        const bool ownListing = target.starts_with("/proc/") && target.ends_with("/fd");
        EXPECT_TRUE(ownListing || target == "/dev/null") << line;
    }
    // Guards against an empty listing, which would pass the loop without a single check.
    EXPECT_GE(seen, 3);
}

TEST_F(PosixSpawnerTest, ChildStartsWithEmptyMaskAndDefaultDispositions) {
    // Blocked signals and ignored dispositions both survive exec, so without a reset by the
    // spawner the child would start with these.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigset_t previousMask;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousUsr2 {};
    struct sigaction previousTerm {};
    sigaction(SIGUSR2, &ignore, &previousUsr2);
    sigaction(SIGTERM, &ignore, &previousTerm);

    const auto code = runToExit(request("exec grep -E '^Sig(Blk|Ign)' /proc/self/status"));

    // A SIGTERM sent right after the spawn must end the child even though we ignore it.
    std::optional<int> termCode;
    auto slow = spawner_.spawn(request("exec sleep 60"), [&](int exit) { termCode = exit; });
    ASSERT_TRUE(slow.child) << slow.error;
    ::kill(slow.child->pid(), SIGTERM);
    loop_.runUntil(patience, [&] { return termCode.has_value(); });
    // SIGKILL cannot be ignored, so this ends a child that survived SIGTERM. It then reports 137,
    // and the check for 143 still fails.
    if (!termCode) {
        ::kill(slow.child->pid(), SIGKILL);
        loop_.runUntil(patience, [&] { return termCode.has_value(); });
    }

    // The dispositions hold for the whole process and the mask for this thread, so later tests
    // would run with them too.
    sigaction(SIGTERM, &previousTerm, nullptr);
    sigaction(SIGUSR2, &previousUsr2, nullptr);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);

    EXPECT_EQ(code, 0);
    std::istringstream status(readFile(logPath_));
    std::string name;
    // All ones, so that an empty log, which leaves both untouched, fails the checks instead of
    // passing as zero.
    unsigned long long childBlocked = ~0ULL;
    unsigned long long ignored = ~0ULL;
    // Reads "SigBlk:" and its mask, then "SigIgn:" and its mask. Bit n-1 stands for signal n: an
    // ignored SIGTERM, 15, would show as 4000 hex, and the 0x7fffffff below keeps signals 1 to 31.
    status >> name >> std::hex >> childBlocked >> name >> ignored;
    EXPECT_EQ(childBlocked, 0u);
    // Signals 32 and 33 belong to the C library, which keeps them ignored across a spawn.
    EXPECT_EQ(ignored & 0x7fffffffULL, 0u);
    EXPECT_EQ(termCode, 143);
}

TEST_F(PosixSpawnerTest, ChildLeadsItsOwnProcessGroup) {
    auto result = spawner_.spawn(request("exec sleep 60"), [](int) {});
    ASSERT_TRUE(result.child) << result.error;
    const pid_t pid = result.child->pid();
    // A group leader's pid is its group id. Being outside the test's group, the child is not
    // reached by signals sent to that group, such as Ctrl+C at a terminal.
    EXPECT_EQ(getpgid(pid), pid);
    EXPECT_NE(getpgid(pid), getpgrp());

    const int pidfd = pidfd_open(pid, 0);
    ::kill(pid, SIGKILL);
    awaitEnd(pidfd);
    ::close(pidfd);
    loop_.runUntil(patience, [&] { return !result.child->isRunning(); });
}

TEST_F(PosixSpawnerTest, ReportsExitStatusOrSignalPlus128) {
    // $$ is the shell's own pid, so the script ends itself: SIGKILL is 9 and 128 + 9 = 137,
    // SIGTERM is 15 and 128 + 15 = 143.
    const std::pair<const char*, int> cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"kill -KILL $$", 137},
        {"kill -TERM $$", 143},
    };
    for (const auto& [script, expected] : cases)
        EXPECT_EQ(runToExit(request(script)), expected) << script;
}

TEST_F(PosixSpawnerTest, FailedSpawnGivesTheSystemsDescriptionAndNoChild) {
    bool reported = false;
    auto handler = [&](int) { reported = true; };

    // Each case spoils one field of an otherwise good request, so the error can only come from
    // that field.
    auto missing = request("exit 0");
    missing.program = folder_ / "no-such-program";
    auto result = spawner_.spawn(missing, handler);
    EXPECT_FALSE(result.child);
    EXPECT_EQ(result.error, "No such file or directory");

    auto notExecutable = request("exit 0");
    // With no execute bit set at all, even root is refused.
    std::filesystem::permissions(notExecutable.program, std::filesystem::perms::owner_read);
    result = spawner_.spawn(notExecutable, handler);
    EXPECT_FALSE(result.child);
    EXPECT_EQ(result.error, "Permission denied");

    auto noFolder = request("exit 0");
    noFolder.workingDirectory = folder_ / "gone";
    result = spawner_.spawn(noFolder, handler);
    EXPECT_FALSE(result.child);
    EXPECT_EQ(result.error, "No such file or directory");

    auto noOutput = request("exit 0");
    noOutput.outputFd = -1;
    result = spawner_.spawn(noOutput, handler);
    EXPECT_FALSE(result.child);
    EXPECT_EQ(result.error, "Bad file descriptor");

    loop_.runUntil(0ms, [] { return false; });
    EXPECT_FALSE(reported);
}

TEST_F(PosixSpawnerTest, RelativeProgramIsFoundFromOurFolderNotTheChilds) {
    auto req = request("echo ran");
    // Relative to the test's current folder, while the child starts in "/"; a lookup made after
    // that change would begin at the wrong place.
    const auto relative = std::filesystem::relative(req.program);
    req.program = relative;
    req.workingDirectory = "/";
    EXPECT_EQ(runToExit(req), 0);
    EXPECT_EQ(readFile(logPath_), "ran\n");
}

TEST_F(PosixSpawnerTest, ExitedChildIsNotRunningBeforeItsExitIsHandled) {
    bool reported = false;
    auto result = spawner_.spawn(request("exit 0"), [&](int) { reported = true; });
    ASSERT_TRUE(result.child) << result.error;
    const int pidfd = pidfd_open(result.child->pid(), 0);
    ASSERT_GE(pidfd, 0);
    // Blocks without serving the loop: the process is over, but its handler has had no chance to
    // run. isRunning() therefore has to ask about the process and not rely on the report.
    awaitEnd(pidfd);
    ::close(pidfd);

    EXPECT_FALSE(result.child->isRunning());
    EXPECT_FALSE(reported); // only a later step of the loop reports it
    loop_.runUntil(patience, [&] { return reported; });
    EXPECT_TRUE(reported);
    EXPECT_FALSE(result.child->isRunning());
}

TEST_F(PosixSpawnerTest, RunningChildIsRunning) {
    auto result = spawner_.spawn(request("exec sleep 60"), [](int) {});
    ASSERT_TRUE(result.child) << result.error;
    EXPECT_TRUE(result.child->isRunning());
    ::kill(result.child->pid(), SIGKILL);
    loop_.runUntil(patience, [&] { return !result.child->isRunning(); });
    EXPECT_FALSE(result.child->isRunning());
}

TEST_F(PosixSpawnerTest, HandlerMayDestroyItsOwnChild) {
    std::unique_ptr<ChildProcess> child;
    std::optional<int> code;
    // The handler destroys the child object while being called and then still writes through its
    // captures, so the spawner must keep the handler alive until it returns.
    auto result = spawner_.spawn(request("exit 7"), [&](int exit) {
        child.reset();
        code = exit;
    });
    // Done before the loop runs, so the handler finds the child already in place.
    child = std::move(result.child);
    ASSERT_TRUE(child) << result.error;
    loop_.runUntil(patience, [&] { return code.has_value(); });
    EXPECT_EQ(code, 7);
    EXPECT_FALSE(child);
}

TEST_F(PosixSpawnerTest, DroppedChildIsStillReapedButNotReported) {
    bool reported = false;
    auto result = spawner_.spawn(request("exec sleep 60"), [&](int) { reported = true; });
    ASSERT_TRUE(result.child) << result.error;
    const pid_t pid = result.child->pid();
    // Opened while the child is surely unreaped; afterwards the pid could belong to another
    // process.
    const int pidfd = pidfd_open(pid, 0);
    ASSERT_GE(pidfd, 0);
    result.child.reset();

    ::kill(pid, SIGKILL);
    awaitEnd(pidfd);
    // WNOWAIT looks without collecting, so the test never reaps in the spawner's place. The call
    // returns 0 while the child exists and -1 with ECHILD once it has been reaped.
    auto reaped = [&] {
        siginfo_t info{};
        return waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG | WNOWAIT) ==
                   -1 &&
               errno == ECHILD;
    };
    loop_.runUntil(patience, reaped);

    EXPECT_TRUE(reaped());
    ::close(pidfd);
    EXPECT_FALSE(reported);
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
}

TEST_F(PosixSpawnerTest, LeavesNoDescriptorsBehind) {
    auto openDescriptors = [] {
        // The iterator opens a descriptor of its own, which both counts include, so it cancels
        // out.
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    runToExit(request("exit 0")); // let Qt set up whatever it keeps for good
    const auto before = openDescriptors();
    // Each round takes both paths, a reported exit and a dropped child. A leak of one descriptor a
    // round would leave five too many.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(runToExit(request("exit 0")), 0);
        auto dropped = spawner_.spawn(request("exit 0"), [](int) {});
        ASSERT_TRUE(dropped.child);
        const int pidfd = pidfd_open(dropped.child->pid(), 0);
        dropped.child.reset();
        awaitEnd(pidfd);
        // The dropped child must be reaped before counting, or descriptors still in use for it
        // could be taken for a leak.
        loop_.runUntil(patience, [&] {
            siginfo_t info{};
            return waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG | WNOWAIT) ==
                   -1;
        });
        ::close(pidfd);
    }
    EXPECT_EQ(openDescriptors(), before);
}

} // namespace
} // namespace nerio
