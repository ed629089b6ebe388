#pragma once

#include "LauncherClient.h"

#include <QString>
#include <QStringList>
#include <cstdio>
#include <optional>

namespace nerio {

// nerio-admin-ctl: reads its command line, talks to the launcher over the session bus and
// answers with an exit status in the habits of systemctl.
class ControlCommand {
public:
    enum ExitStatus : int {
        success = 0,
        failure = 1,
        usageError = 2,
        serverNotRunning = 3, // the launcher runs, the server is not `running`
        launcherNotRunning = 4,
    };

    ControlCommand(LauncherClient& launcher, std::FILE* out, std::FILE* err);

    // `arguments` starts with the program's name. Runs an event loop where a command waits.
    int run(const QStringList& arguments);

private:
    struct CommandParser;

    // Reads a command's own arguments; an exit status when that already ends the run (its
    // --help, a usage error).
    std::optional<int> parse(CommandParser& command, const QStringList& arguments,
                             qsizetype positionals);

    int status(const QStringList& arguments);
    int simple(const QStringList& arguments, const char* method);
    int quit(const QStringList& arguments);
    int open(const QStringList& arguments);
    int logs(const QStringList& arguments);
    int wait(const QStringList& arguments);

    int usage(const QString& problem);
    int notRunning();
    int failed(const QString& what, const QString& why);
    int answerFailure(const LauncherClient::Answer& answer, const QString& what);
    void print(std::FILE* stream, const QString& text);

    LauncherClient& launcher_;
    std::FILE* out_;
    std::FILE* err_;
};

} // namespace nerio
