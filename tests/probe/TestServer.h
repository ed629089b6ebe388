#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace nerio::test {

// A loopback HTTP(S) server inside the test process, with a fixed way of answering.
class TestServer : public QObject {
    Q_OBJECT

public:
    enum class Behaviour {
        Respond,   // sends the canned response once the request head is in, then closes
        Silent,    // accepts and reads, never says a word
        Trickle,   // sends a status and headers, then a body byte now and then, forever
        Late,      // sends the canned response, but only `lateBy` after the request came in
        KeepAlive, // sends the canned response to every request, and keeps the connection
        // answers the first request of a connection and keeps it, then closes it unanswered
        // when the next request comes: a server that dropped an idle connection just then
        DropSecond,
    };

    // Past the probe's inactivity limit, short of its overall limit.
    static constexpr std::chrono::milliseconds lateBy{2500};

    static QByteArray response(int status, const QByteArray& reason,
                               const QByteArray& extraHeaders = {});

    explicit TestServer(Behaviour behaviour, QByteArray response = {});
    ~TestServer() override;

    // Must come before listen(): every listener added afterwards speaks TLS.
    void useTls(const QSslConfiguration& configuration);

    // Adds a listener on `address`; the first picks a free port, later ones use the same port.
    bool listen(const QHostAddress& address);

    quint16 port() const { return port_; }
    const QList<QByteArray>& requestHeads() const { return requestHeads_; }
    int connections() const { return connections_; }
    int disconnections() const { return disconnections_; }
    // How many request heads each connection carried, in the order they were accepted.
    const QList<int>& requestsPerConnection() const { return requestsPerConnection_; }
    // Closes every connection still open, as a server does when they have idled too long.
    void closeConnections();
    // Sends the canned response, unasked, on every connection still open, and answers nothing
    // from then on.
    void answerUnaskedThenFallSilent();

private:
    void serve(QTcpSocket* socket);

    Behaviour behaviour_;
    QByteArray response_;
    std::optional<QSslConfiguration> tls_;
    std::vector<std::unique_ptr<QTcpServer>> listeners_;
    quint16 port_ = 0;
    QList<QByteArray> requestHeads_;
    QList<int> requestsPerConnection_;
    QList<QTcpSocket*> open_;
    int connections_ = 0;
    int disconnections_ = 0;
};

} // namespace nerio::test
