#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace nerio {

// Writes what a log file holds and then what is appended to it, following the name across a
// rotation (a rename and a new file) and a truncation, as `tail -F` does: what was written to
// the old file before the new one appeared is read to its end first. The launcher also moves
// the log's head to the older generation (server.log to server.1.log) while it is written;
// the follower finds its place again by the last bytes it wrote, so nothing is written twice.
class LogFollower : public QObject {
    Q_OBJECT

public:
    using Output = std::function<void(std::string_view)>;

    LogFollower(std::filesystem::path file, Output output, QObject* parent = nullptr);
    ~LogFollower() override;

    LogFollower(const LogFollower&) = delete;
    LogFollower& operator=(const LogFollower&) = delete;

    // Writes the last `lines` lines already there (all of them without a number), then keeps
    // following while the event loop runs. False when the file does not exist yet; following
    // goes on and picks it up once it appears.
    bool start(std::optional<qint64> lines);

    // Writes the last `lines` lines (all without a number) once and stops; false without a file.
    bool print(std::optional<qint64> lines);

    // Where the last `lines` lines of an open file of `size` bytes begin.
    static off_t startOfLastLines(int fd, off_t size, qint64 lines);

private:
    bool openByName(std::optional<qint64> lines);
    void readToEnd();
    void pass(std::string_view text);
    bool inPlace();
    void findPlace();
    bool findPlaceAcross();
    void update();
    void watch();
    void closeFile();

    std::filesystem::path file_;
    Output output_;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    off_t position_ = 0;
    std::string tail_; // the last bytes written, to find the place again after a cut
    QFileSystemWatcher watcher_;
    QTimer missingFolder_; // inotify needs an existing folder; until then, look now and then
};

} // namespace nerio
