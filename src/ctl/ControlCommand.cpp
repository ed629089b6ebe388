/*
 * Runs one command line of the control program and returns its exit status. run() parses the
 * options before the command name, then hands the remaining arguments to that command's method,
 * which builds its own parser and passes through parse() for help and argument errors. The
 * commands ask the launcher through launcher_ and turn an answer other than done into a message
 * and a status with answerFailure(). Commands that outlast a single call, such as quit and wait,
 * also watch processes or the launcher's state with a time limit.
 */
#include "ControlCommand.h"

#include "LogFollower.h"
#include "StateWaiter.h"
#include "StatusBus.h"
#include "XdgPaths.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <optional>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace nerio {
namespace {

using namespace std::chrono_literals;

// Stands in messages and usage lines in place of the path by which the program was started.
constexpr char program[] = "nerio-admin-ctl";

// Stop and Quit last as long as the server takes to end: up to about 10 s, longer when they
// join a stop already under way.
constexpr auto stopTimeout = 60s;
// For calls that do not wait for the server to end; simple() uses it for start and restart.
constexpr auto commandTimeout = 25s;
// How long a launcher may take to exit once it has answered Quit.
constexpr auto exitTimeout = 15s;
// How long a server may take to end after its launcher has gone: the grace it is given to stop.
constexpr auto serverGrace = 10s;

// The exit statuses listed here are written by hand and have to agree with what status() and
// wait() return.
const QString commandList = QStringLiteral(
    "Controls the Nerio Admin launcher of this user over the session bus.\n"
    "\n"
    "Commands:\n"
    "  status [--json] [-n LINES]  Show the server's state, with the log's last LINES lines.\n"
    "                              Exit status 0 when it is running, 3 when it is not, 4 when\n"
    "                              no launcher runs.\n"
    "  start                       Start the server.\n"
    "  stop                        Stop the server; returns once it has ended.\n"
    "  restart                     Restart the server.\n"
    "  quit                        Stop the server and quit the launcher.\n"
    "  open                        Open the server in the web browser.\n"
    "  logs [-f] [-n LINES]        Print the server's log; -f follows it.\n"
    "  wait STATE [--timeout SEC]  Wait until the state is STATE (running, stopped, ...);\n"
    "                              exit status 1 when the time runs out.\n"
    "\n"
    "Run 'nerio-admin-ctl COMMAND --help' for a command's options.");

// The help text with the command in its usage line.
QString helpOf(const QCommandLineParser& parser, const QString& command) {
    // Only the first line, the usage line, is changed, so a program name that occurs further down
    // stays. For the command "status" the executable's name there becomes "nerio-admin-ctl
    // status", and with an empty command just "nerio-admin-ctl".
    QString text = parser.helpText();
    const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
    QString usage = text.left(lineEnd);
    // This has to be the same text that QCommandLineParser put in the usage line: the first
    // argument, or this fixed word when there is no application object. Otherwise replace() finds
    // nothing.
    const QString name = QCoreApplication::instance() != nullptr
                             ? QCoreApplication::arguments().value(0)
                             : QStringLiteral("<executable_name>");
    usage.replace(name, command.isEmpty() ? QString::fromLatin1(program)
                                          : QStringLiteral("%1 %2").arg(program, command));
    return usage + text.mid(lineEnd);
}

// A process held by a pidfd, so that its pid cannot pass to another process while it is
// watched. Holds nothing for a process already gone.
class HeldPid {
public:
    // A pid of 0 or less means there is no process, and counts as gone without a system call;
    // errno is then not looked at. ESRCH means the process had ended before it could be held.
    // After any other error gone_ stays false, since nothing is known about the process.
    explicit HeldPid(pid_t pid)
        : fd_(pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1)
        , gone_(fd_ < 0 && (pid <= 0 || errno == ESRCH)) {}
    ~HeldPid() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // The destructor closes the descriptor, so a copy would close it a second time.
    HeldPid(const HeldPid&) = delete;
    HeldPid& operator=(const HeldPid&) = delete;

    // Blocks until the process has ended, at most `limit`; true once it has.
    bool waitForExit(std::chrono::milliseconds limit) const {
        // Without a descriptor there is nothing to poll, so the answer fixed by the constructor is
        // returned at once: true for HeldPid(0), false when the process could not be opened for a
        // reason other than ESRCH.
        if (fd_ < 0)
            return gone_;
        // A pidfd becomes readable when its process ends. This also works for processes that are
        // not children of this one, which waitpid() could not wait for.
        pollfd entry{.fd = fd_, .events = POLLIN, .revents = 0};
        int ready;
        do {
            ready = ::poll(&entry, 1, static_cast<int>(limit.count()));
        } while (ready < 0 && errno == EINTR);
        // 0 means the limit ran out and a negative value that poll() failed; neither shows that
        // the process has ended.
        return ready > 0;
    }

private:
    // Has to be declared before gone_, whose initialiser reads it and the errno left by the system
    // call; members are initialised in the order of declaration.
    int fd_;
    bool gone_;
};

// For a single check in quit(): the process is looked up at the time of the call, and a limit of
// 0ms only asks whether it has ended by now.
bool waitForExit(pid_t pid, std::chrono::milliseconds limit) {
    return HeldPid(pid).waitForExit(limit);
}

// Where the launcher keeps the server's log, for reading it when no launcher runs.
QString knownLogFile() {
    return QString::fromStdString(
        (xdg::stateHome() / "Logs" / "NerioAdmin" / "server.log").string());
}

// "2026-12-14 06:10:00 UTC"
QString timeText(qint64 secondsSinceEpoch) {
    // The time is in the local time zone, and the "t" in the format adds that zone's abbreviation.
    return QDateTime::fromSecsSinceEpoch(secondsSinceEpoch)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss t"));
}

// "12 min ago", as a person reads an uptime: the larger units only.
QString agoText(qint64 seconds) {
    // A start time ahead of the current clock, as after the clock was set back, counts as 0 s.
    seconds = std::max<qint64>(seconds, 0);
    if (seconds < 60)
        return QStringLiteral("%1 s ago").arg(seconds);
    // Each division drops the remainder, so 3599 s reads "59 min ago". 7500 s are 125 minutes,
    // which gives "2 h 5 min ago".
    const qint64 minutes = seconds / 60;
    if (minutes < 60)
        return QStringLiteral("%1 min ago").arg(minutes);
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return QStringLiteral("%1 h %2 min ago").arg(hours).arg(minutes % 60);
    // From a day on the minutes are left out: 26 hours read "1 day 2 h ago" and 50 hours "2 days 2
    // h ago".
    const qint64 days = hours / 24;
    return QStringLiteral("%1 day%2 %3 h ago").arg(days).arg(days == 1 ? "" : "s").arg(hours % 24);
}

// The log's last `count` lines, as `logs -n` prints them; none without a log.
QStringList lastLines(const QString& file, qint64 count) {
    // The parts are joined as bytes and decoded only at the end, so a character that is split
    // between two parts still comes out whole.
    std::string text;
    LogFollower follower(file.toStdString(), [&text](std::string_view part) { text += part; });
    if (!follower.print(count))
        return {};
    // "a\nb\n" splits into "a", "b" and an empty string, which is dropped below. An empty log
    // splits into one empty string and so ends as an empty list.
    QStringList lines = QString::fromLocal8Bit(text).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast(); // the final line break ends a line, it starts none
    return lines;
}

// "code 139 (SIGSEGV, signal 11) at 2026-12-14 06:10:00 UTC"
QString exitText(const QVariantMap& exit) {
    // The time is read without a check, while a missing code has a wording of its own and a
    // missing signal leaves out the brackets.
    const QString at = timeText(exit.value(StatusBus::lastExitTime).toLongLong());
    if (!exit.contains(StatusBus::lastExitCode))
        return QStringLiteral("at %1 (an adopted server, whose code is unknown)").arg(at);
    const int code = exit.value(StatusBus::lastExitCode).toInt();
    // A server ended by a signal has 128 plus the signal number as its code, so 139 gives 139 -
    // 128 = 11.
    QString text = QStringLiteral("code %1").arg(code);
    if (exit.contains(StatusBus::lastExitSignal))
        text += QStringLiteral(" (%1, signal %2)")
                    .arg(exit.value(StatusBus::lastExitSignal).toString())
                    .arg(code - 128);
    return text + QStringLiteral(" at ") + at;
}

QString yesNo(bool value) {
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

} // namespace

// A parser with the help option that run() and the commands share. They test the option with
// isSet() after parse(), so help goes to out_ and a status is returned, whereas
// QCommandLineParser::process() would end the process by itself. The option is kept as a member
// because isSet() is asked with it later.
struct ControlCommand::CommandParser {
    explicit CommandParser(const QString& description)
        : help({QStringLiteral("h"), QStringLiteral("help")},
               QStringLiteral("Show this help and exit.")) {
        parser.setApplicationDescription(description);
        parser.addOption(help);
    }

    QCommandLineParser parser;
    QCommandLineOption help;
};

// The streams stay the caller's: they are written and flushed here but not closed.
ControlCommand::ControlCommand(LauncherClient& launcher, std::FILE* out, std::FILE* err)
    : launcher_(launcher)
    , out_(out)
    , err_(err) {}

// Handles what stands before the command name; the command's own options are parsed again by its
// method. Help and version come before the check for a missing command, so both work without one.
int ControlCommand::run(const QStringList& arguments) {
    CommandParser command(commandList);
    QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Show the version and exit."));
    command.parser.addOption(version);
    command.parser.addPositionalArgument(QStringLiteral("command"),
                                         QStringLiteral("What to do, from the list above."),
                                         QStringLiteral("<command> [options]"));
    // Options after the command belong to the command.
    command.parser.setOptionsAfterPositionalArgumentsMode(
        QCommandLineParser::ParseAsPositionalArguments);
    if (!command.parser.parse(arguments))
        return usage(command.parser.errorText());
    if (command.parser.isSet(command.help)) {
        print(out_, helpOf(command.parser, {}));
        return success;
    }
    if (command.parser.isSet(version)) {
        print(out_, QStringLiteral("%1 %2\n").arg(program, NERIO_VERSION));
        return success;
    }
    const QStringList given = command.parser.positionalArguments();
    if (given.isEmpty())
        return usage(QStringLiteral("no command given."));

    const QString name = given.constFirst();
    // QCommandLineParser takes the first entry as the program name and does not parse it. Here it
    // also carries the command: "status -n 5" becomes "nerio-admin-ctl status", "-n", "5", and
    // parse() reads the name back from the first entry.
    const QStringList rest = QStringList{QStringLiteral("%1 %2").arg(program, name)} + given.mid(1);
    if (name == QLatin1String("status"))
        return status(rest);
    if (name == QLatin1String("start"))
        return simple(rest, StatusBus::startMethod);
    if (name == QLatin1String("stop"))
        return simple(rest, StatusBus::stopMethod);
    if (name == QLatin1String("restart"))
        return simple(rest, StatusBus::restartMethod);
    if (name == QLatin1String("quit"))
        return quit(rest);
    if (name == QLatin1String("open"))
        return open(rest);
    if (name == QLatin1String("logs"))
        return logs(rest);
    if (name == QLatin1String("wait"))
        return wait(rest);
    return usage(QStringLiteral("unknown command '%1'.").arg(name));
}

// The step the commands share after adding their options. A returned value is the exit status with
// which the command has to end at once; nullopt means that the arguments fit and the command may
// go on. `positionals` is the exact number of arguments besides options.
std::optional<int> ControlCommand::parse(CommandParser& command, const QStringList& arguments,
                                         qsizetype positionals) {
    // Takes what follows the first space, so "nerio-admin-ctl wait" gives "wait".
    const QString name = arguments.constFirst().section(QLatin1Char(' '), 1);
    if (!command.parser.parse(arguments))
        return usage(command.parser.errorText());
    // Comes before the count, so that "wait --help" shows the help and does not complain about the
    // missing state.
    if (command.parser.isSet(command.help)) {
        print(out_, helpOf(command.parser, name));
        return success;
    }
    const qsizetype given = command.parser.positionalArguments().size();
    // With one argument allowed, "wait running now" names the entry at index 1, "now", as the
    // unexpected one.
    if (given > positionals)
        return usage(QStringLiteral("unexpected argument '%1' for %2.")
                         .arg(command.parser.positionalArguments().value(positionals), name));
    if (given < positionals)
        return usage(QStringLiteral("%1 needs %2.")
                         .arg(name, command.parser.positionalArguments().isEmpty()
                                        ? QStringLiteral("an argument")
                                        : QStringLiteral("more arguments")));
    return std::nullopt;
}

int ControlCommand::status(const QStringList& arguments) {
    CommandParser command(QStringLiteral(
        "Shows the server's state. Exit status 0 when it is running, 3 when the launcher runs "
        "but the server is not running, 4 when no launcher runs."));
    QCommandLineOption json(QStringLiteral("json"),
                            QStringLiteral("Print the launcher's properties as one JSON object, "
                                           "with LauncherPid and, with -n, LogLines."));
    QCommandLineOption lines({QStringLiteral("n"), QStringLiteral("lines")},
                             QStringLiteral("Also print the log's last LINES lines."),
                             QStringLiteral("LINES"));
    command.parser.addOption(json);
    command.parser.addOption(lines);
    if (const auto done = parse(command, arguments, 0))
        return *done;
    // The number is checked before the launcher is asked, so a wrong one is a usage error whether
    // or not a launcher runs. 0 is accepted and prints no lines.
    qint64 logLines = 0;
    if (command.parser.isSet(lines)) {
        bool ok = false;
        logLines = command.parser.value(lines).toLongLong(&ok);
        if (!ok || logLines < 0)
            return usage(QStringLiteral("--lines needs a number of lines, not '%1'.")
                             .arg(command.parser.value(lines)));
    }

    QVariantMap properties;
    const auto answer = launcher_.properties(properties);
    if (answer.outcome != LauncherClient::Outcome::done)
        return answerFailure(answer, QStringLiteral("read the status"));
    // Asked in a second step, so the launcher may have gone since it sent its properties. JSON
    // then shows LauncherPid 0 and the text leaves the line out.
    const auto launcherPid = launcher_.launcherPid();
    // The launcher supplies only the path; the lines are read from the file by this process.
    const QStringList tail =
        logLines > 0 ? lastLines(properties.value("LogFile").toString(), logLines) : QStringList();

    if (command.parser.isSet(json)) {
        QJsonObject object = QJsonObject::fromVariantMap(properties);
        object.insert(QStringLiteral("LauncherPid"), launcherPid ? qint64(*launcherPid) : 0);
        // Depends on the option and not on the lines found, so "-n 0" or a missing log still gives
        // an empty LogLines array.
        if (command.parser.isSet(lines))
            object.insert(QStringLiteral("LogLines"), QJsonArray::fromStringList(tail));
        print(out_, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) +
                        QLatin1Char('\n'));
    } else {
        const auto value = [&](const char* name) { return properties.value(name).toString(); };
        const qint64 pid = properties.value("ServerPid").toLongLong();
        const qint64 started = properties.value("ServerStarted").toLongLong();
        QString text = value("Label") + QLatin1Char('\n');
        text += QStringLiteral("    State: %1").arg(value("State"));
        // Both are 0 without a server process, and "since" would then show the year 1970.
        if (pid > 0 && started > 0)
            text +=
                QStringLiteral(" since %1 (%2)")
                    .arg(timeText(started), agoText(QDateTime::currentSecsSinceEpoch() - started));
        text += QLatin1Char('\n');
        if (!value("Message").isEmpty())
            text += QStringLiteral("  Message: %1\n").arg(value("Message"));
        text += QStringLiteral("      URL: %1 (reachable: %2)\n")
                    .arg(value("ServerURL"), yesNo(properties.value("Reachable").toBool()));
        text += QStringLiteral("   Server: %1, crashes: %2\n")
                    .arg(pid > 0 ? QStringLiteral("pid %1").arg(pid) : QStringLiteral("none"),
                         value("CrashCount"));
        // The map is empty until the server has ended on its own for the first time, and the line
        // is left out until then.
        if (const QVariantMap exit = properties.value("LastExit").toMap(); !exit.isEmpty())
            text += QStringLiteral("Last exit: %1\n").arg(exitText(exit));
        text += QStringLiteral("  Version: %1\n").arg(value("Version"));
        if (launcherPid)
            text += QStringLiteral(" Launcher: pid %1\n").arg(*launcherPid);
        text += QStringLiteral("      Log: %1\n").arg(value("LogFile"));
        if (!tail.isEmpty())
            text += QLatin1Char('\n') + tail.join(QLatin1Char('\n')) + QLatin1Char('\n');
        print(out_, text);
    }
    // Only "running" gives success. An "external" server counts as not running here, although
    // open() accepts that state.
    return properties.value("State").toString() == QLatin1String("running") ? success
                                                                            : serverNotRunning;
}

// Serves the commands that consist of one bus call. The method's name also supplies the wording:
// "Start" gives the help text "Starts the server." and, in lower case, the error "cannot start:
// ...". Stop has its own text and the longer time limit, because its reply comes only after the
// server has ended.
int ControlCommand::simple(const QStringList& arguments, const char* method) {
    const bool stopping = qstrcmp(method, StatusBus::stopMethod) == 0;
    CommandParser command(stopping ? QStringLiteral("Stops the server; returns once it has ended.")
                                   : QStringLiteral("%1s the server.").arg(method));
    if (const auto done = parse(command, arguments, 0))
        return *done;
    const auto answer = launcher_.call(method, stopping ? stopTimeout : commandTimeout);
    if (answer.outcome != LauncherClient::Outcome::done)
        return answerFailure(answer, QString::fromLatin1(method).toLower());
    return success;
}

// Asks the launcher to quit and then checks that both processes have really ended. Everything
// needed for the check, the two pids and the hold on the server, is collected before the call,
// since a launcher that has quit can no longer be asked. The limits for the call, the launcher's
// exit and the server's end add up to 60 + 15 + 10 = 85 s.
int ControlCommand::quit(const QStringList& arguments) {
    CommandParser command(
        QStringLiteral("Stops the server and quits the launcher; returns once both have ended."));
    if (const auto done = parse(command, arguments, 0))
        return *done;
    const auto pid = launcher_.launcherPid();
    if (!pid)
        return notRunning();
    QVariantMap properties;
    if (const auto answer = launcher_.properties(properties);
        answer.outcome != LauncherClient::Outcome::done)
        return answerFailure(answer, QStringLiteral("quit"));
    // The server this quit is to end; "both have ended" holds only once it has.
    const pid_t serverPid = properties.value("ServerPid").toInt();
    // Held from before the Quit call, so a pid reused during the stop is not mistaken for the
    // server. When there is no server the pid is 0, and the waits below return true at once.
    const HeldPid server(serverPid);
    const auto serverStillRuns = [&](const QString& launcherFate) {
        return failed(QStringLiteral("quit"),
                      QStringLiteral("the launcher (pid %1) %2, but the server (pid %3) still runs")
                          .arg(*pid)
                          .arg(launcherFate)
                          .arg(serverPid));
    };

    const auto answer = launcher_.call(StatusBus::quitMethod, stopTimeout);
    // A launcher that is gone has quit, even if its answer was lost on the way out; but one
    // killed meanwhile may have left its server running.
    if (answer.outcome == LauncherClient::Outcome::failed && waitForExit(*pid, 0ms)) {
        // Nobody may be left to stop the server, so it gets its usual grace to end before this is
        // reported as a failure.
        if (!server.waitForExit(serverGrace))
            return serverStillRuns(QStringLiteral("ended during the quit"));
        return success;
    }
    // What remains here is a launcher that refused or did not answer while still alive, or one
    // that was no longer on the bus.
    if (answer.outcome != LauncherClient::Outcome::done)
        return answerFailure(answer, QStringLiteral("quit"));
    // Waiting for the process too lets a new launcher start at once after this returns.
    if (!waitForExit(*pid, exitTimeout))
        return failed(QStringLiteral("quit"),
                      QStringLiteral("the server is stopped but the launcher (pid %1) is still "
                                     "running")
                          .arg(*pid));
    // A server killed at the end of its grace is gone a moment after the kill.
    if (!server.waitForExit(serverGrace))
        return serverStillRuns(QStringLiteral("has quit"));
    return success;
}

int ControlCommand::open(const QStringList& arguments) {
    CommandParser command(QStringLiteral(
        "Opens the server in the web browser, as the tray menu's Open in Browser does."));
    if (const auto done = parse(command, arguments, 0))
        return *done;
    QVariantMap properties;
    const auto answer = launcher_.properties(properties);
    if (answer.outcome != LauncherClient::Outcome::done)
        return answerFailure(answer, QStringLiteral("open the server"));
    const QString url = properties.value("ServerURL").toString();
    const QString state = properties.value("State").toString();
    // Reachable is the last probe's answer, which may predate a stop or a crash.
    const bool serving = state == QLatin1String("running") || state == QLatin1String("external");
    // Both conditions are needed: the state alone does not show that the server answers, and
    // Reachable alone may be out of date.
    if (!serving || !properties.value("Reachable").toBool()) {
        print(err_, QStringLiteral("%1: the server is not running, nothing answers at %2 (%3)\n")
                        .arg(program, url, properties.value("Label").toString()));
        return serverNotRunning;
    }
    // This terminal's desktop session opens it, wherever the launcher was started.
    QProcess opener;
    // The opener shares this terminal for input and output, so its messages are seen and a browser
    // that runs in the terminal can be used.
    opener.setProcessChannelMode(QProcess::ForwardedChannels);
    opener.setInputChannelMode(QProcess::ForwardedInputChannel);
    // The URL is passed as one argument and no shell is involved, so characters such as & in it
    // need no quoting.
    opener.start(QStringLiteral("xdg-open"), {url});
    // Waits without a limit, as such a browser may stay open for long. False here means that
    // xdg-open could not be started; a start that ended in a crash is caught by exitStatus().
    if (!opener.waitForFinished(-1) || opener.exitStatus() != QProcess::NormalExit)
        return failed(QStringLiteral("open %1").arg(url), opener.errorString());
    if (opener.exitCode() != 0)
        return failed(QStringLiteral("open %1").arg(url),
                      QStringLiteral("xdg-open ended with status %1").arg(opener.exitCode()));
    return success;
}

int ControlCommand::logs(const QStringList& arguments) {
    CommandParser command(QStringLiteral("Prints the server's log."));
    QCommandLineOption follow({QStringLiteral("f"), QStringLiteral("follow")},
                              QStringLiteral("Keep printing what is added, across rotations."));
    QCommandLineOption lines({QStringLiteral("n"), QStringLiteral("lines")},
                             QStringLiteral("Print only the last LINES lines first."),
                             QStringLiteral("LINES"));
    command.parser.addOption(follow);
    command.parser.addOption(lines);
    if (const auto done = parse(command, arguments, 0))
        return *done;
    // Stays empty without -n, which keeps "no number given" apart from "-n 0" when it is passed to
    // the follower.
    std::optional<qint64> last;
    if (command.parser.isSet(lines)) {
        bool ok = false;
        last = command.parser.value(lines).toLongLong(&ok);
        if (!ok || *last < 0)
            return usage(QStringLiteral("--lines needs a number of lines, not '%1'.")
                             .arg(command.parser.value(lines)));
    }

    QVariantMap properties;
    const auto answer = launcher_.properties(properties);
    QString file = properties.value("LogFile").toString();
    if (answer.outcome == LauncherClient::Outcome::notRunning) {
        // The log outlives its launcher, at a place known without asking.
        file = knownLogFile();
        // With neither a launcher nor a log left behind, the missing launcher is what gets
        // reported.
        if (!QFileInfo::exists(file))
            return notRunning();
    } else if (answer.outcome != LauncherClient::Outcome::done) {
        // A launcher that runs but fails to answer is an error; the known place is tried only when
        // none runs.
        return answerFailure(answer, QStringLiteral("find the log"));
    }
    if (file.isEmpty())
        return failed(QStringLiteral("find the log"),
                      QStringLiteral("the running launcher does not name its log file"));

    std::FILE* out = out_;
    // Bytes are passed on as they are, without decoding. Flushing after each part lets a reader at
    // the other end of a pipe see new lines at once while the log is followed.
    LogFollower follower(file.toStdString(), [out](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), out);
        std::fflush(out);
    });
    if (!command.parser.isSet(follow)) {
        // Without -f a missing log is an error, since nothing would ever be printed.
        if (!follower.print(last))
            return failed(QStringLiteral("print the log"),
                          QStringLiteral("there is no log at %1 yet").arg(file));
        return success;
    }
    follower.start(last);
    // Ends with Ctrl-C, or when the output is closed.
    QEventLoop loop;
    // Keeps the follower alive and lets its callback print what arrives; nothing in this function
    // ends the loop.
    loop.exec();
    return success;
}

int ControlCommand::wait(const QStringList& arguments) {
    CommandParser command(QStringLiteral(
        "Waits until the server's state is STATE: one of stopped, starting, running, "
        "restarting, failed, external. A launcher that has not started yet is waited for too. "
        "Exit status 1 when the time runs out, 4 when the launcher quits while waiting."));
    command.parser.addPositionalArgument(QStringLiteral("STATE"),
                                         QStringLiteral("The state to wait for."));
    QCommandLineOption timeout(QStringLiteral("timeout"),
                               QStringLiteral("Give up after SEC seconds (fractions allowed); "
                                              "without it, wait for as long as it takes."),
                               QStringLiteral("SEC"));
    command.parser.addOption(timeout);
    if (const auto done = parse(command, arguments, 1))
        return *done;
    const QString wanted = command.parser.positionalArguments().constFirst();
    // The comparison is exact, including case. A misspelt state would never be reached and,
    // without --timeout, be waited for without end. The names in the message and in the help are
    // written out by hand, so a change to stateNames has to be made there too.
    if (std::find_if(StatusBus::stateNames.begin(), StatusBus::stateNames.end(),
                     [&](const char* name) { return wanted == QLatin1String(name); }) ==
        StatusBus::stateNames.end())
        return usage(QStringLiteral("unknown state '%1'; one of stopped, starting, running, "
                                    "restarting, failed, external.")
                         .arg(wanted));
    std::optional<std::chrono::milliseconds> limit;
    if (command.parser.isSet(timeout)) {
        bool ok = false;
        const double seconds = command.parser.value(timeout).toDouble(&ok);
        if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > 1e6)
            return usage(QStringLiteral("--timeout needs a number of seconds, not '%1'.")
                             .arg(command.parser.value(timeout)));
        // Fractions below a millisecond are cut off: 1.5 gives 1500 ms, 0.0004 gives 0 ms.
        limit = std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
    }
    // Without a bus no launcher could ever show up, so this ends at once, whereas a launcher
    // missing from a working bus is waited for.
    if (!launcher_.hasBus())
        return notRunning();

    StateWaiter waiter(launcher_.bus(), wanted);
    switch (waiter.wait(limit)) {
    case StateWaiter::Outcome::reached:
        return success;
    case StateWaiter::Outcome::timedOut: {
        // The last known state is the default reason. A launcher that does not answer takes
        // precedence over it, and an empty state means that none was seen.
        QString why = QStringLiteral("the state is %1").arg(waiter.lastState());
        if (waiter.unanswered())
            why = launcher_.notAnswering();
        else if (waiter.lastState().isEmpty())
            why = QStringLiteral("no launcher came up");
        print(err_, QStringLiteral("%1: timed out waiting for %2; %3\n").arg(program, wanted, why));
        return failure;
    }
    case StateWaiter::Outcome::notRunning:
        break;
    }
    // Reached when the launcher quit during the wait, which has a status of its own, apart from a
    // timeout.
    return notRunning();
}

// Returns the status, so that callers can report and leave in one statement. The two-argument
// arg() replaces both markers in one pass, so a "%1" typed by the user inside `problem` is printed
// as it is.
int ControlCommand::usage(const QString& problem) {
    print(err_,
          QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(program, problem));
    return usageError;
}

int ControlCommand::notRunning() {
    print(err_, QStringLiteral("Nerio Admin launcher is not running\n"));
    return launcherNotRunning;
}

// `what` completes "cannot ...", so it has to begin with a verb, as in "read the status".
int ControlCommand::failed(const QString& what, const QString& why) {
    print(err_, QStringLiteral("%1: cannot %2: %3\n").arg(program, what, why));
    return failure;
}

// Only for answers that are not done. A missing launcher gets the same message and status in every
// command that comes through here; other failures show the text that came with the answer.
int ControlCommand::answerFailure(const LauncherClient::Answer& answer, const QString& what) {
    if (answer.outcome == LauncherClient::Outcome::notRunning)
        return notRunning();
    return failed(what, answer.error);
}

// Written by length and not as a format, so a percent sign in a path or message does no harm.
// Flushing each time keeps out_ and err_ in order when both go to the same place.
void ControlCommand::print(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace nerio
