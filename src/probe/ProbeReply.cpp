#include "ProbeReply.h"

#include "ServerProbe.h"

#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimerEvent>
#include <algorithm>
#include <cerrno>
#include <string_view>
#include <sys/socket.h>

namespace nerio {
namespace {

enum class Head { incomplete, http, other };

// A head longer than this is no answer we would wait for.
constexpr std::size_t headLimit = 64 * 1024;

struct Examined {
    Head head;
    std::size_t end = 0; // just past the empty line that ends a whole head
};

// Whether the bytes so far begin an HTTP response head, and whether that head is complete. A
// status line "HTTP/<version> <three digits>" and the empty line after the headers make it one.
Examined examine(std::string_view bytes) {
    constexpr std::string_view prefix = "HTTP/";
    if (bytes.substr(0, prefix.size()) != prefix.substr(0, std::min(bytes.size(), prefix.size())))
        return {Head::other};
    const auto crlf = bytes.find("\n\r\n");
    const auto lflf = bytes.find("\n\n");
    if (crlf == std::string_view::npos && lflf == std::string_view::npos)
        return {bytes.size() > headLimit ? Head::other : Head::incomplete};
    const std::size_t end = crlf < lflf ? crlf + 3 : lflf + 2;

    const std::string_view line = bytes.substr(0, bytes.find('\n'));
    const auto space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4)
        return {Head::other};
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const std::string_view code = line.substr(space + 1, 3);
    if (!std::all_of(code.begin(), code.end(), isDigit))
        return {Head::other};
    const bool codeEnds =
        line.size() == space + 4 || line[space + 4] == ' ' || line[space + 4] == '\r';
    return {codeEnds ? Head::http : Head::other, end};
}

// Nothing waits in the kernel on an idle connection: no bytes the server sent unasked, which
// Qt has not read yet and would take for the next request's answer, and no end of stream.
bool quietInTheKernel(qintptr descriptor) {
    char byte = 0;
    const ssize_t n = ::recv(int(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

int millisecondsUntil(ProbeReply::Clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - ProbeReply::Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

} // namespace

ProbeReply::ProbeReply(QObject* parent)
    : QNetworkReply(parent) {}

ProbeReply::~ProbeReply() {
    // The socket goes with the children, after this part of the object; it must not call back.
    if (socket_ != nullptr)
        socket_->disconnect(this);
}

void ProbeReply::start(const ProbeTarget& target, std::span<const QString> hosts,
                       Probe::Completion completion) {
    const bool reuse = keepsConnectionTo(target);
    if (!reuse)
        closeConnection();
    phase_ = Phase::running;
    answered_ = false;
    setFinished(false);
    completion_ = std::move(completion);
    target_ = target;
    hostCount_ = std::min(hosts.size(), hosts_.size());
    std::copy_n(hosts.begin(), hostCount_, hosts_.begin());
    nextHost_ = 0;
    if (!reuse)
        connectedHost_.clear();
    reused_ = reuse;
    head_.clear();
    framing_.reset();
    started_ = lastProgress_ = Clock::now();

    starting_ = true;
    if (!target_.usable) {
        decide(false);
    } else if (reuse) {
        link_ = Link::busy;
        sendRequest();
    } else {
        connectNext();
    }
    starting_ = false;
    if (phase_ == Phase::running)
        armTimer();
}

bool ProbeReply::keepsConnectionTo(const ProbeTarget& target) const {
    return link_ == Link::kept && phase_ != Phase::running && target.usable &&
           target.url == target_.url && socket_->state() == QAbstractSocket::ConnectedState &&
           socket_->bytesAvailable() == 0 && quietInTheKernel(socket_->socketDescriptor());
}

void ProbeReply::closeConnection() {
    link_ = Link::none;
    if (socket_ == nullptr)
        return;
    closing_ = true;
    socket_->abort();
    closing_ = false;
}

void ProbeReply::abort() {
    decide(false);
}

void ProbeReply::useSocket(bool tls) {
    if (socket_ != nullptr && socketTls_ == tls)
        return;
    if (socket_ != nullptr) {
        socket_->disconnect(this);
        delete socket_;
    }
    socketTls_ = tls;
    if (tls) {
        auto* secure = new QSslSocket(this);
        connect(secure, &QSslSocket::encrypted, this, [this] {
            if (phase_ != Phase::running)
                return;
            progressed();
            sendRequest();
        });
        socket_ = secure;
    } else {
        socket_ = new QTcpSocket(this);
    }
    // The server is local: a system proxy would only get in the way.
    socket_->setProxy(QNetworkProxy::NoProxy);
    connect(socket_, &QAbstractSocket::connected, this, &ProbeReply::connected);
    connect(socket_, &QIODevice::readyRead, this, &ProbeReply::readable);
    connect(socket_, &QAbstractSocket::errorOccurred, this, &ProbeReply::failed);
    connect(socket_, &QAbstractSocket::disconnected, this, &ProbeReply::failed);
}

void ProbeReply::connectNext() {
    if (nextHost_ >= hostCount_) {
        decide(false);
        return;
    }
    useSocket(target_.tls);
    closeConnection();
    link_ = Link::busy;
    const QString& host = hosts_.at(nextHost_++);
    if (target_.tls) {
        auto* secure = static_cast<QSslSocket*>(socket_);
        // A local server may well use a self-signed certificate; trust it there only.
        secure->setPeerVerifyMode(target_.trustAnyCertificate ? QSslSocket::VerifyNone
                                                              : QSslSocket::VerifyPeer);
        secure->connectToHostEncrypted(host, target_.port, target_.host);
    } else {
        socket_->connectToHost(host, target_.port);
    }
}

void ProbeReply::connected() {
    if (phase_ != Phase::running)
        return;
    connectedHost_ = hosts_.at(nextHost_ - 1);
    progressed();
    if (!target_.tls)
        sendRequest();
}

void ProbeReply::sendRequest() {
    socket_->write(target_.request);
    // Sent now rather than from the loop's next turn.
    socket_->flush();
}

void ProbeReply::readable() {
    if (closing_)
        return;
    switch (link_) {
    case Link::none:
        return;
    case Link::kept:
        // Nothing was asked: whatever this is, the connection is out of step.
        closeConnection();
        return;
    case Link::draining:
        drain();
        return;
    case Link::busy:
        readHead();
        return;
    }
}

void ProbeReply::readHead() {
    if (phase_ != Phase::running)
        return;
    // Past the head limit nothing more is needed to decide, so the buffer stays small.
    const auto wanted = std::min<qint64>(socket_->bytesAvailable(),
                                         static_cast<qint64>(headLimit + 1 - head_.size()));
    if (wanted <= 0)
        return;
    progressed();
    const std::size_t old = head_.size();
    head_.resize(old + static_cast<std::size_t>(wanted));
    const auto got = socket_->read(head_.data() + old, wanted);
    head_.resize(old + static_cast<std::size_t>(std::max<qint64>(got, 0)));
    const Examined examined = examine(head_);
    switch (examined.head) {
    case Head::incomplete:
        break;
    case Head::http:
        decide(true, examined.end);
        break;
    case Head::other:
        decide(false);
        break;
    }
}

// Reads the rest of an answered response, so that the connection is ready for the next GET.
void ProbeReply::drain() {
    char buffer[4096];
    while (link_ == Link::draining && socket_->bytesAvailable() > 0) {
        const qint64 got = socket_->read(buffer, sizeof buffer);
        if (got <= 0)
            break;
        progressed();
        if (!framing_->consume(std::string_view(buffer, static_cast<std::size_t>(got))))
            closeConnection();
    }
    if (link_ == Link::draining && framing_->complete()) {
        link_ = Link::kept;
        timer_.stop();
        if (connectionKept_)
            connectionKept_(*this);
    }
}

void ProbeReply::failed() {
    if (closing_)
        return;
    if (link_ == Link::kept || link_ == Link::draining) {
        // Closed by the server while idle, or before the body was through: nothing to reuse.
        closeConnection();
        return;
    }
    if (phase_ != Phase::running)
        return;
    readHead();
    if (phase_ != Phase::running)
        return;
    if (reused_ && head_.empty()) {
        // The server closed the kept connection as we asked: ask once more, on a new one.
        reused_ = false;
        closeConnection();
        connectedHost_.clear();
        nextHost_ = 0;
        step_.start(0, this);
        return;
    }
    if (connectedHost_.isEmpty() && nextHost_ < hostCount_) {
        // Tried from the loop, not from inside the socket's own report.
        step_.start(0, this);
        return;
    }
    decide(false);
}

bool ProbeReply::expired() const {
    const auto now = Clock::now();
    return now >= lastProgress_ + ServerProbe::requestTimeout ||
           now >= started_ + ServerProbe::resourceTimeout;
}

void ProbeReply::armTimer() {
    const auto deadline = std::min(lastProgress_ + ServerProbe::requestTimeout,
                                   started_ + ServerProbe::resourceTimeout);
    timer_.start(millisecondsUntil(deadline), Qt::PreciseTimer, this);
}

void ProbeReply::timerEvent(QTimerEvent* event) {
    if (event->timerId() == step_.timerId()) {
        step_.stop();
        if (phase_ == Phase::running)
            connectNext();
        else if (phase_ == Phase::decided && !isFinished())
            complete();
        return;
    }
    if (event->timerId() != timer_.timerId())
        return QNetworkReply::timerEvent(event);
    timer_.stop();
    // A body that does not come through within the exchange's own limits is not waited for.
    const bool waiting = phase_ == Phase::running || link_ == Link::draining;
    if (!waiting)
        return;
    if (!expired())
        armTimer();
    else if (phase_ == Phase::running)
        decide(false);
    else
        closeConnection();
}

void ProbeReply::decide(bool answered, std::size_t headEnd) {
    if (phase_ != Phase::running)
        return;
    phase_ = Phase::decided;
    answered_ = answered;
    step_.stop();
    if (answered && link_ == Link::busy) {
        framing_.emplace(std::string_view(head_).substr(0, headEnd));
        if (framing_->reusable() && framing_->consume(std::string_view(head_).substr(headEnd))) {
            link_ = Link::draining;
            drain();
        }
    }
    if (link_ != Link::draining && link_ != Link::kept) {
        timer_.stop();
        closeConnection();
    }
    if (starting_)
        step_.start(0, this);
    else
        complete();
}

void ProbeReply::complete() {
    setFinished(true);
    emit finished();
}

} // namespace nerio
