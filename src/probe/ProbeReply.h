#pragma once

#include "Probe.h"
#include "ProbeTarget.h"
#include "ResponseFraming.h"

#include <QBasicTimer>
#include <QNetworkReply>
#include <QString>
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>

class QTcpSocket;

namespace nerio {

// One GET of the probe, run on the thread it lives on: no helper thread, no look-up for an
// address literal, and kept for the next check once it has finished. It emits `finished` once
// per exchange, never from inside start(), and has answered when a whole HTTP response head
// came back. Its connection outlives the exchange while the server keeps it open: the rest of
// the body is read through in the background, and the next GET to the same URL goes over it.
class ProbeReply : public QNetworkReply {
    // Without it a cast to ProbeReply would take any other QNetworkReply for one.
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;

    explicit ProbeReply(QObject* parent = nullptr);
    ~ProbeReply() override;

    ProbeReply(const ProbeReply&) = delete;
    ProbeReply& operator=(const ProbeReply&) = delete;

    // Told when a finished exchange leaves its connection open and idle.
    void onConnectionKept(std::function<void(ProbeReply&)> handler) {
        connectionKept_ = std::move(handler);
    }

    // `hosts` are tried in turn (address literals, or a name that Qt looks up), at most two.
    // A connection kept to the same URL is used first; should it turn out to have been closed
    // before any answer came, the GET is sent once more over a new one.
    void start(const ProbeTarget& target, std::span<const QString> hosts,
               Probe::Completion completion);

    // An open, idle connection that a GET to `target` may use.
    bool keepsConnectionTo(const ProbeTarget& target) const;
    bool keepsConnection() const { return link_ == Link::kept; }
    // A socket is open: for an exchange, for the rest of a body, or kept.
    bool holdsConnection() const { return link_ != Link::none; }
    void closeConnection();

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
    // What the socket is doing: nothing (closed), an exchange, the rest of a body, kept idle.
    enum class Link { none, busy, draining, kept };

    void useSocket(bool tls);
    void connectNext();
    void connected();
    void sendRequest();
    void readable();
    void readHead();
    void drain();
    void failed();
    void progressed() { lastProgress_ = Clock::now(); }
    bool expired() const;
    void armTimer();
    void decide(bool answered, std::size_t headEnd = 0);
    void complete();

    QTcpSocket* socket_ = nullptr;
    bool socketTls_ = false;
    Link link_ = Link::none;
    // Set while this object closes the socket itself, so that its reports are not taken for
    // the server's doing.
    bool closing_ = false;
    // The exchange went over a kept connection, and has not yet been tried on a new one.
    bool reused_ = false;
    std::optional<ResponseFraming> framing_;
    std::function<void(ProbeReply&)> connectionKept_;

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
