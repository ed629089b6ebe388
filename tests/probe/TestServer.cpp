/*
 * Plays a scripted HTTP server inside the test's own event loop. Each accepted socket goes to
 * serve(), which collects bytes until a request head is whole, records it, and then answers,
 * delays, drips, stays silent or hangs up as the behaviour says. Counters and recorded heads let
 * tests see how connections were used. TLS has to be set before listen(), because the kind of
 * listener is chosen there.
 */
#include "TestServer.h"

#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>
#include <utility>

using namespace std::chrono_literals;

namespace nerio::test {

// Extra headers go in verbatim, so each must end with its own CRLF or it would run into
// Content-Length.
QByteArray TestServer::response(int status, const QByteArray& reason,
                                const QByteArray& extraHeaders) {
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n" + extraHeaders +
           "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

TestServer::TestServer(Behaviour behaviour, QByteArray response)
    : behaviour_(behaviour)
    , response_(std::move(response)) {}

TestServer::~TestServer() = default;

void TestServer::useTls(const QSslConfiguration& configuration) {
    tls_ = configuration;
}

bool TestServer::listen(const QHostAddress& address) {
    std::unique_ptr<QTcpServer> server;
    if (tls_) {
        auto sslServer = std::make_unique<QSslServer>();
        sslServer->setSslConfiguration(*tls_);
        server = std::move(sslServer);
    } else {
        server = std::make_unique<QTcpServer>();
    }
    if (!server->listen(address, port_)) {
        return false;
    }
    // Keeping the port makes a further listen() on another address ask for the same one, so a
    // single URL port can reach both loopback addresses.
    port_ = server->serverPort();
    QTcpServer* raw = server.get();
    connect(raw, &QTcpServer::pendingConnectionAvailable, this, [this, raw] {
        while (raw->hasPendingConnections()) {
            serve(raw->nextPendingConnection());
        }
    });
    listeners_.push_back(std::move(server));
    return true;
}

void TestServer::closeConnections() {
    for (QTcpSocket* socket : std::as_const(open_)) {
        socket->disconnectFromHost();
    }
}

void TestServer::answerUnaskedThenFallSilent() {
    behaviour_ = Behaviour::Silent;
    for (QTcpSocket* socket : std::as_const(open_)) {
        socket->write(response_);
        socket->flush(); // in the peer's kernel before the test goes on
    }
}

void TestServer::serve(QTcpSocket* socket) {
    // The index stays valid for the life of the connection because entries are only appended, even
    // after the socket has closed.
    const auto index = requestsPerConnection_.size();
    ++connections_;
    requestsPerConnection_.append(0);
    open_.append(socket);
    socket->setParent(this);
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        ++disconnections_;
        open_.removeOne(socket);
        // The socket is still emitting its signal here, so deletion has to wait for the event
        // loop.
        socket->deleteLater();
    });
    // Shared by the handler's calls, since a head may be split over several reads.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer, index] {
        buffer->append(socket->readAll());
        // Every whole request head in the buffer gets its answer, in turn.
        for (qsizetype end = buffer->indexOf("\r\n\r\n"); end >= 0;
             end = buffer->indexOf("\r\n\r\n")) {
            // The head is kept without its closing blank line: for "GET / HTTP/1.1\r\nHost:
            // x\r\n\r\n", end is 23, so 23 bytes are stored and 27 removed.
            requestHeads_.append(buffer->left(end));
            buffer->remove(0, end + 4);
            const int request = ++requestsPerConnection_[index];
            switch (behaviour_) {
            case Behaviour::Respond:
                socket->write(response_);
                socket->disconnectFromHost();
                buffer->clear();
                return;
            case Behaviour::Silent:
                break;
            case Behaviour::Late:
                // With the socket as context, the late answer is dropped if the client has gone
                // and the socket is deleted first.
                QTimer::singleShot(lateBy, socket, [this, socket] {
                    socket->write(response_);
                    socket->disconnectFromHost();
                });
                buffer->clear();
                return;
            case Behaviour::Trickle: {
                // At one byte every 100 ms, the promised 1000000 bytes would take over 27 hours.
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
                // Well inside the inactivity limit, so only the overall limit can end the check.
                auto* drip = new QTimer(socket);
                connect(drip, &QTimer::timeout, socket, [socket] { socket->write("x"); });
                drip->start(100ms);
                buffer->clear();
                return;
            }
            case Behaviour::KeepAlive:
                socket->write(response_);
                break;
            case Behaviour::DropSecond:
                // The request is counted before the drop, so three checks in a row show up as 2, 2
                // and 1 requests per connection.
                if (request > 1) {
                    socket->abort();
                    return;
                }
                socket->write(response_);
                break;
            }
        }
    });
}

} // namespace nerio::test
