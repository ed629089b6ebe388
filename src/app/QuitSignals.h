#pragma once

#include <QObject>
#include <array>

class QSocketNotifier;

namespace nerio {

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the main thread. The handler only
// writes the signal number into a pipe, the one thing that is safe inside a handler. The
// signals stay unblocked, and a caught signal reverts to its default across exec, so
// children never inherit any of this. One instance per process.
class QuitSignals : public QObject {
    Q_OBJECT

public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // False when the pipe could not be made; the signals then keep their defaults.
    bool isActive() const { return notifier_ != nullptr; }

signals:
    void received(int signal);

private:
    void drain();

    std::array<int, 2> pipe_{-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace nerio
