#include "TestServer.h"

#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>
#include <utility>

using namespace std::chrono_literals;

namespace nerio::test {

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

void TestServer::serve(QTcpSocket* socket) {
    ++connections_;
    socket->setParent(this);
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        ++disconnections_;
        socket->deleteLater();
    });
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        const bool headSeen = buffer->contains("\r\n\r\n");
        buffer->append(socket->readAll());
        if (headSeen || !buffer->contains("\r\n\r\n")) {
            return;
        }
        requestHeads_.append(buffer->left(buffer->indexOf("\r\n\r\n")));
        switch (behaviour_) {
        case Behaviour::Respond:
            socket->write(response_);
            socket->disconnectFromHost();
            break;
        case Behaviour::Silent:
            break;
        case Behaviour::Late:
            QTimer::singleShot(lateBy, socket, [this, socket] {
                socket->write(response_);
                socket->disconnectFromHost();
            });
            break;
        case Behaviour::Trickle: {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
            // Well inside the inactivity limit, so only the overall limit can end the check.
            auto* drip = new QTimer(socket);
            connect(drip, &QTimer::timeout, socket, [socket] { socket->write("x"); });
            drip->start(100ms);
            break;
        }
        }
    });
}

} // namespace nerio::test
