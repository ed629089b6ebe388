#include "SessionEnd.h"

#include <QString>
#include <QtGlobal>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace nerio {
namespace {

using namespace std::chrono_literals;

constexpr auto killAfter = 10s;
// After SIGKILL the kernel still needs a moment to tear the process down.
constexpr auto reapWait = 2s;

std::atomic<bool> armed{false};
pthread_t mainThread{};
// Holds the main thread while another one stops the server: the loop would otherwise see the
// server end and launch it again. Not one glibc keeps for itself.
const int holdSignal = SIGRTMIN + 4;
std::atomic<bool> leavingByQuit{false};
std::atomic<pid_t> server{0};
// Written once before arming, read only after.
std::string recordPath;
QtMessageHandler qtHandler = nullptr;

// glibc 2.36 declares pidfd_open without C linkage, so C++ cannot link against it.
int openPidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
void signalPidfd(int pidfd, int signal) {
    ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0);
}
bool endsWithin(int pidfd, std::chrono::milliseconds limit) {
    pollfd entry{pidfd, POLLIN, 0};
    int ready = 0;
    do
        ready = ::poll(&entry, 1, static_cast<int>(limit.count()));
    while (ready < 0 && errno == EINTR);
    return ready != 0;
}

extern "C" void holdThread(int) {
    for (;;)
        ::pause();
}

// Serialised: Qt may say its last word on two threads at once; the first one ends the process.
// Past the hold, only system calls: the main thread may be stopped holding any lock.
[[noreturn]] void endSession() {
    static std::mutex once;
    once.lock();
    const bool onMainThread = ::pthread_equal(::pthread_self(), mainThread) != 0;
    if (!onMainThread)
        ::pthread_kill(mainThread, holdSignal);
    const pid_t pid = server.load();
    if (pid > 0) {
        constexpr std::string_view notice =
            "nerio-admin-launcher: the desktop session ended; stopping the server\n";
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, notice.data(), notice.size());
        SessionEnd::stopProcess(pid, killAfter);
        ::unlink(recordPath.c_str());
    }
    if (onMainThread)
        std::fflush(nullptr);
    ::_exit(0);
}

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (qtHandler != nullptr)
        qtHandler(type, context, message);
    if (armed.load() && SessionEnd::isDisplayLoss(message.toStdString()))
        endSession();
}

// X11 calls exit() on a broken connection whatever it said before.
extern "C" void onExit() {
    if (armed.load() && !leavingByQuit.load())
        endSession();
}

} // namespace

void SessionEnd::arm(const std::filesystem::path& recordFile) {
    if (armed.exchange(true))
        return;
    recordPath = recordFile.string();
    mainThread = ::pthread_self();
    struct sigaction action {};
    action.sa_handler = holdThread;
    sigemptyset(&action.sa_mask);
    ::sigaction(holdSignal, &action, nullptr);
    qtHandler = qInstallMessageHandler(onQtMessage);
    std::atexit(onExit);
}

void SessionEnd::setServer(pid_t pid) {
    server.store(pid);
}

void SessionEnd::leaving() {
    leavingByQuit.store(true);
}

bool SessionEnd::isDisplayLoss(std::string_view message) {
    return message.starts_with("The X11 connection broke") ||
           message.starts_with("The Wayland connection broke") ||
           message.starts_with("The Wayland connection experienced a fatal error");
}

void SessionEnd::stopProcess(pid_t pid, std::chrono::milliseconds grace) {
    const int pidfd = pid > 0 ? openPidfd(pid) : -1;
    if (pidfd < 0)
        return;
    signalPidfd(pidfd, SIGTERM);
    if (!endsWithin(pidfd, grace)) {
        // Helpers a stubborn server started may keep its port: its whole group goes with it.
        const bool leadsGroup = ::getpgid(pid) == pid;
        signalPidfd(pidfd, SIGKILL);
        if (leadsGroup)
            ::kill(-pid, SIGKILL);
        endsWithin(pidfd, reapWait);
    }
    ::close(pidfd);
}

} // namespace nerio
