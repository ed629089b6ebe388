#pragma once

#include "Probe.h"
#include "ProbeTarget.h"

#include <QBasicTimer>
#include <QNetworkReply>
#include <QString>
#include <array>
#include <chrono>
#include <span>
#include <string>

class QTcpSocket;

namespace nerio {

// One GET of the probe, run on the thread it lives on: no helper thread, no look-up for an
// address literal, and kept for the next check once it has finished. It emits `finished` once
// per exchange, never from inside start(), and has answered when a whole HTTP response head
// came back.
class ProbeReply : public QNetworkReply {
public:
    using Clock = std::chrono::steady_clock;

    explicit ProbeReply(QObject* parent = nullptr);
    ~ProbeReply() override;

    ProbeReply(const ProbeReply&) = delete;
    ProbeReply& operator=(const ProbeReply&) = delete;

    // `hosts` are tried in turn (address literals, or a name that Qt looks up), at most two.
    void start(const ProbeTarget& target, std::span<const QString> hosts,
               Probe::Completion completion);

    bool answered() const { return answered_; }
    bool forLocalhost() const { return target_.localhost; }
    // The entry of `hosts` that accepted the connection; empty when none did.
    const QString& connectedHost() const { return connectedHost_; }
    Probe::Completion takeCompletion() { return std::move(completion_); }

    void abort() override;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    void timerEvent(QTimerEvent* event) override;

private:
    enum class Phase { idle, running, decided };

    void useSocket(bool tls);
    void connectNext();
    void connected();
    void readHead();
    void failed();
    void progressed() { lastProgress_ = Clock::now(); }
    void armTimer();
    void decide(bool answered);
    void complete();

    QTcpSocket* socket_ = nullptr;
    bool socketTls_ = false;

    Phase phase_ = Phase::idle;
    bool starting_ = false;
    bool answered_ = false;
    Probe::Completion completion_;

    // A copy shares the text of the probe's own, so keeping one costs nothing.
    ProbeTarget target_;
    std::array<QString, 2> hosts_;
    std::size_t hostCount_ = 0;
    std::size_t nextHost_ = 0;
    QString connectedHost_;

    std::string head_;
    QBasicTimer timer_;
    // A later loop step for what must not happen inside a socket's report or inside start().
    QBasicTimer step_;
    Clock::time_point started_;
    Clock::time_point lastProgress_;
};

} // namespace nerio
