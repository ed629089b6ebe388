/*
 * Carries a signal out of its handler through a pipe: the handler writes the number as one byte,
 * the notifier wakes the Qt loop, and drain() emits received() for each byte. The write end is a
 * global because a signal handler gets no object pointer.
 */
#include "QuitSignals.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace nerio {
namespace {

constexpr std::array quitSignals{SIGTERM, SIGINT, SIGHUP};

std::atomic<int> writeEnd{-1};

extern "C" void onQuitSignal(int signal) {
    // The handler can interrupt code between a failed call and its look at errno, so write() must
    // leave no trace there.
    const int savedErrno = errno;
    const int fd = writeEnd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal);
        // A full pipe already holds a wake-up; losing this byte loses nothing.
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

QuitSignals::QuitSignals(QObject* parent)
    : QObject(parent) {
    // Non-blocking, so that a full pipe cannot hang the handler and drain() stops at an empty pipe
    // instead of waiting.
    if (::pipe2(pipe_.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        pipe_ = {-1, -1};
        return;
    }
    // Set before the handlers are installed, so the first signal already finds the pipe.
    writeEnd.store(pipe_[1]);

    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::drain);

    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : quitSignals)
        ::sigaction(signal, &action, nullptr);
}

QuitSignals::~QuitSignals() {
    if (notifier_ == nullptr)
        return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // Default handling returns before the descriptors close; a handler writing later could hit a
    // reused descriptor number.
    for (const int signal : quitSignals)
        ::sigaction(signal, &action, nullptr);
    writeEnd.store(-1);
    delete notifier_;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void QuitSignals::drain() {
    std::array<unsigned char, 64> bytes{};
    for (;;) {
        const auto count = ::read(pipe_[0], bytes.data(), bytes.size());
        if (count <= 0)
            break;
        for (ssize_t i = 0; i < count; ++i)
            emit received(bytes[static_cast<std::size_t>(i)]);
    }
}

} // namespace nerio
