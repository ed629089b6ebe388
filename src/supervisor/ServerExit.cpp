/*
 * Reads a shell-style exit code as a signal number and words it as a name or phrase; both texts
 * start from signal(), whose 0 leaves them empty.
 */
#include "ServerExit.h"

#include <csignal>
#include <cstring>

namespace nerio {

int ServerExit::signal() const {
    // 128 itself counts as no signal; 139 gives 11, SIGSEGV on Linux.
    if (!code || *code <= 128 || *code - 128 > SIGRTMAX)
        return 0;
    return *code - 128;
}

QString ServerExit::signalName() const {
    const int number = signal();
    if (number == 0)
        return {};
    if (const char* name = ::sigabbrev_np(number))
        return QStringLiteral("SIG") + QLatin1String(name);
    if (number >= SIGRTMIN)
        return QStringLiteral("SIGRTMIN+%1").arg(number - SIGRTMIN);
    return {};
}

QString ServerExit::signalDescription() const {
    const int number = signal();
    if (number == 0)
        return {};
    // The C library's words, which do not follow the user's language: "Segmentation fault".
    QString text = QString::fromLocal8Bit(::sigdescr_np(number));
    if (text.isEmpty())
        return QStringLiteral("signal %1").arg(number);
    // A capital second letter marks an abbreviation: "CPU time limit exceeded" keeps its case,
    // "Killed" becomes "killed".
    if (text.size() > 1 && !text.at(1).isUpper())
        text[0] = text.at(0).toLower();
    return text;
}

} // namespace nerio
