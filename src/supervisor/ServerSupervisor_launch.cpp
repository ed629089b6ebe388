#include "AtomicFile.h"
#include "Desktop.h"
#include "LogFiles.h"
#include "ProcessRecord.h"
#include "ProcessSpawner.h"
#include "ServerSettings.h"
#include "ServerSupervisor.h"
#include "SmallFile.h"
#include "SystemProcesses.h"

#include <QStringDecoder>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace nerio {

namespace files = log_files;
using files::Descriptor;

namespace {

constexpr std::size_t recordSizeLimit = 4096;
constexpr std::string_view launcherVariable = "NERIO_ADMIN_LAUNCHER=";
// A server started by a launcher with these values works on the same data and record as ours.
constexpr std::string_view sameUserVariables[] = {"HOME", "XDG_DATA_HOME", "NERIO_ADMIN_DATA_DIR"};

bool isExecutableFile(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The launcher's own environment, always telling the server who started it.
std::vector<std::string> childEnvironment() {
    std::vector<std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        if (!variable.starts_with(launcherVariable))
            environment.emplace_back(variable);
    }
    environment.emplace_back(std::string(launcherVariable) + "1");
    return environment;
}

std::optional<std::string_view> valueIn(const std::vector<std::string>& environment,
                                        std::string_view name) {
    for (const std::string& entry : environment)
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return std::string_view(entry).substr(name.size() + 1);
    return std::nullopt;
}

// Every server a launcher starts carries this in its environment; no other process does.
bool carriesLauncherMark(const std::vector<std::string>& environment) {
    return valueIn(environment, "NERIO_ADMIN_LAUNCHER") == "1";
}

// Whether a server's environment shows that a launcher like this one started it.
bool startedByUs(const std::vector<std::string>& environment) {
    if (!carriesLauncherMark(environment))
        return false;
    for (const std::string_view name : sameUserVariables) {
        const char* ours = std::getenv(std::string(name).c_str());
        const auto theirs = valueIn(environment, name);
        if (ours == nullptr ? theirs.has_value() : theirs != std::string_view(ours))
            return false;
    }
    return true;
}

QString pathText(const std::filesystem::path& path) {
    return QString::fromLocal8Bit(path.native().c_str());
}

} // namespace

std::filesystem::path ServerSupervisor::logFile() const {
    return log_.file();
}

std::filesystem::path ServerSupervisor::mainAppPath() const {
    auto path = bundle_.lexically_normal();
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path())
        path = path.parent_path(); // drop a trailing separator
    for (int level = 0; level < 4; ++level)
        path = path.parent_path();
    return path;
}

QUrl ServerSupervisor::mainAppURL() const {
    QString path = pathText(mainAppPath());
    if (!path.endsWith(u'/'))
        path += u'/';
    return QUrl::fromLocalFile(path);
}

std::filesystem::path ServerSupervisor::serverExecutable() const {
    if (const char* configured = std::getenv("NERIO_ADMIN_SERVER_PATH");
        configured != nullptr && configured[0] != '\0') {
        std::error_code ignored;
        auto absolute = std::filesystem::absolute(configured, ignored);
        return absolute.empty() ? std::filesystem::path(configured) : absolute;
    }
    return mainAppPath() / "Contents" / "MacOS" / "server" / "NerioAdmin";
}

void ServerSupervisor::launch() {
    if (const auto error = AtomicFile::createFolders(log_.folder()); !error.empty()) {
        launchFailed(State::failed(QString::fromStdString(error)));
        return;
    }
    const auto program = serverExecutable();
    const auto opened =
        log_.openForLaunch(ServerLog::header(version_, pathText(program), loop_.now()));
    if (opened.fd < 0) {
        launchFailed(State::failed(files::errorText(opened.error)));
        return;
    }
    const Descriptor log(opened.fd);

    if (!isExecutableFile(program)) {
        launchFailed(State::failed(QStringLiteral("the server program wasn't found at ") +
                                   pathText(program)));
        return;
    }
    // Ready before the spawn, so that the record follows it as closely as it can.
    AtomicFile::createFolders(recordFile_.parent_path());

    SpawnRequest request;
    request.program = program;
    request.workingDirectory = program.parent_path();
    request.environment = childEnvironment();
    request.outputFd = log.get();
    const std::uint64_t launchId = ++launches_;
    SpawnResult spawned =
        spawner_.spawn(request, [this, life = std::weak_ptr(life_), launchId](int code) {
            if (!life.expired())
                childExited(launchId, code);
        });
    if (!spawned.child) {
        launchFailed(State::failed(QString::fromStdString(spawned.error)));
        return;
    }

    // First of all: a launcher killed from here on leaves a server its successor can find.
    const pid_t pid = spawned.child->pid();
    writeRecord(pid);
    setAdopted(nullptr); // it had ended, or we would not be launching
    setProcess(std::move(spawned.child), launchId);
    startedAt_ = loop_.monotonicNow();
    lastLaunchAt_ = startedAt_;
    if (state_.kind() != State::Case::restarting)
        setState(State::starting());
}

// Nothing is tried again: no process exists that could exit, and the user starts anew.
void ServerSupervisor::launchFailed(State failure) {
    setState(std::move(failure));
}

// ---- process record ----

std::optional<std::int64_t> ServerSupervisor::startTicks(pid_t pid) {
    const auto started = processes_.startTime(pid);
    if (!started)
        return std::nullopt;
    return ProcessRecord::ticksFromUnixTime(*started);
}

void ServerSupervisor::writeRecord(pid_t pid) {
    const auto ticks = startTicks(pid);
    // A server found at start-up may come before any launch made the folder.
    if (std::error_code ignored;
        ticks && !std::filesystem::is_directory(recordFile_.parent_path(), ignored))
        AtomicFile::createFolders(recordFile_.parent_path());
    // The record describes a live process and means nothing after a power loss: the rename
    // alone keeps it whole for its readers, and costs no flush while no record exists.
    const std::string error =
        !ticks ? std::string("the server's start time cannot be read")
               : AtomicFile::write(recordFile_, ProcessRecord{pid, *ticks}.text().toStdString(),
                                   0600, AtomicFile::Durability::renamedOnly);
    if (error.empty()) {
        recordFailureTold_ = false;
        return;
    }
    if (!std::exchange(recordFailureTold_, true))
        std::fprintf(stderr,
                     "nerio-admin-launcher: cannot write %s (%s); the server runs all the same\n",
                     recordFile_.c_str(), error.c_str());
}

void ServerSupervisor::clearRecord() {
    ::unlink(recordFile_.c_str());
}

// A launcher killed while writing the record leaves its temporary behind; only one launcher
// runs at a time, so none of them is being written now.
void ServerSupervisor::removeRecordTemporaries() {
    const std::string prefix = "." + recordFile_.filename().string() + ".";
    std::error_code error;
    for (std::filesystem::directory_iterator entry(recordFile_.parent_path(), error), end;
         !error && entry != end; entry.increment(error))
        if (entry->path().filename().string().starts_with(prefix))
            ::unlink(entry->path().c_str());
}

std::unique_ptr<HeldProcess> ServerSupervisor::holdServer(pid_t pid, std::int64_t ticks) {
    const std::uint64_t adoption = ++adoptions_;
    auto server = processes_.hold(pid, [this, life = std::weak_ptr(life_), adoption] {
        if (!life.expired())
            adoptedExited(adoption);
    });
    // The pid may have changed hands since it was looked at; held, it no longer can.
    const auto live = server ? startTicks(pid) : std::nullopt;
    if (!live || !ProcessRecord::sameStart(ticks, *live))
        return nullptr;
    return server;
}

// A launcher killed between spawning its server and writing the record leaves a server no
// record names; it is still ours, and still found by what it runs and what it was told.
std::unique_ptr<HeldProcess> ServerSupervisor::adoptUnrecordedServer() {
    for (const RunningProgram& found : processes_.running(serverExecutable())) {
        const auto ticks = ProcessRecord::ticksFromUnixTime(found.startTime);
        // Its helpers run the same program with the same environment, but in its group.
        if (!ticks || !found.leadsGroup || !startedByUs(found.environment))
            continue;
        if (auto server = holdServer(found.pid, *ticks)) {
            writeRecord(found.pid);
            return server;
        }
    }
    return nullptr;
}

std::unique_ptr<HeldProcess> ServerSupervisor::adoptRecordedServer() {
    // A real record is some thirty bytes; anything far larger cannot be one and goes.
    bool tooLarge = false;
    const auto content = readSmallFile(recordFile_, recordSizeLimit, &tooLarge);
    if (!content) {
        if (tooLarge)
            clearRecord();
        return nullptr;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(QByteArrayView(*content));
    if (decoder.hasError())
        return nullptr; // not ours to judge: leave it alone

    const auto record = ProcessRecord::parse(text);
    const auto live =
        record && processes_.kill(record->pid, 0) == 0 ? startTicks(record->pid) : std::nullopt;
    // Only our own server: a process of another user, or one of ours that is no server, is
    // never taken, even by a launcher run as root.
    const auto found = live && ProcessRecord::sameStart(record->startTicks, *live)
                           ? processes_.ownProcess(record->pid)
                           : std::nullopt;
    auto server = found && carriesLauncherMark(found->environment)
                      ? holdServer(record->pid, record->startTicks)
                      : nullptr;
    if (!server)
        clearRecord();
    return server;
}

// ---- logs and folders ----

void ServerSupervisor::showLogs() {
    struct stat info {};
    if (::stat(logFile().c_str(), &info) == 0) {
        desktop_.open(QUrl::fromLocalFile(pathText(logFile())));
        return;
    }
    AtomicFile::createFolders(log_.folder());
    desktop_.open(QUrl::fromLocalFile(pathText(log_.folder())));
}

void ServerSupervisor::showConfigFolder() {
    const auto folder = ServerSettings::dataDirectory();
    AtomicFile::createFolders(folder);
    desktop_.open(QUrl::fromLocalFile(pathText(folder)));
}

} // namespace nerio
