// The least a Qt application can cost doing the launcher's idle job: the same kind of
// application object, Qt's own event dispatcher, a precise timer every few seconds, and one GET
// on a kept-alive socket, its whole answer read. Nothing else: no settings file, no log, no bus,
// no state. bench/app/measure.sh runs it beside the launcher against the same server, so that
// what Qt itself costs at each wake-up on a machine can be told from what the launcher adds.
//
// Usage: nerio-qt-floor-prober <IPv4 address> <port> [interval in seconds, default 3]
#include <QApplication>
#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// Reads one answer at a time: the head, then a body of its Content-Length.
class Exchange {
public:
    // Bytes still missing from the answer; negative while the head is not complete.
    qsizetype consume(const QByteArray& bytes) {
        answer_ += bytes;
        const qsizetype headEnd = answer_.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return -1;
        qsizetype body = 0;
        const qsizetype length = answer_.toLower().indexOf("\r\ncontent-length:");
        if (length >= 0 && length < headEnd)
            body = answer_.mid(length + 17, headEnd - length - 17).trimmed().toLongLong();
        const qsizetype missing = headEnd + 4 + body - answer_.size();
        if (missing <= 0)
            answer_.clear();
        return missing;
    }
    void reset() { answer_.clear(); }

private:
    QByteArray answer_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <IPv4 address> <port> [interval]\n", argv[0]);
        return 2;
    }
    const QHostAddress address(QString::fromLatin1(argv[1]));
    const auto port = static_cast<quint16>(std::atoi(argv[2]));
    const double seconds = argc > 3 ? std::atof(argv[3]) : 3.0;
    // As the launcher runs: Qt's own dispatcher rather than GLib's.
    qputenv("QT_NO_GLIB", "1");
    QApplication application(argc, argv);

    const QByteArray request = "GET / HTTP/1.1\r\nHost: " + QByteArray(argv[1]) + ':' +
                               QByteArray(argv[2]) + "\r\nUser-Agent: qt-floor-prober\r\n\r\n";
    QTcpSocket socket;
    Exchange exchange;
    QObject::connect(&socket, &QIODevice::readyRead, [&] { exchange.consume(socket.readAll()); });
    QObject::connect(&socket, &QAbstractSocket::connected, [&] { socket.write(request); });

    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (socket.state() == QAbstractSocket::ConnectedState) {
            socket.write(request);
            socket.flush();
            return;
        }
        // Closed by the server, or never open: a new connection carries this GET.
        exchange.reset();
        socket.abort();
        socket.connectToHost(address, port);
    });
    timer.start();
    return QApplication::exec();
}
