#include "ProbeReply.h"

#include "ServerProbe.h"

#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimerEvent>
#include <algorithm>
#include <string_view>

namespace nerio {
namespace {

enum class Head { incomplete, http, other };

// A head longer than this is no answer we would wait for.
constexpr std::size_t headLimit = 64 * 1024;

// Whether the bytes so far begin an HTTP response head, and whether that head is complete. A
// status line "HTTP/<version> <three digits>" and the empty line after the headers make it one.
Head examine(std::string_view bytes) {
    constexpr std::string_view prefix = "HTTP/";
    if (bytes.substr(0, prefix.size()) != prefix.substr(0, std::min(bytes.size(), prefix.size())))
        return Head::other;
    const auto crlf = bytes.find("\n\r\n");
    const auto end = std::min(crlf, bytes.find("\n\n"));
    if (end == std::string_view::npos)
        return bytes.size() > headLimit ? Head::other : Head::incomplete;

    const std::string_view line = bytes.substr(0, bytes.find('\n'));
    const auto space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4)
        return Head::other;
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const std::string_view code = line.substr(space + 1, 3);
    if (!std::all_of(code.begin(), code.end(), isDigit))
        return Head::other;
    const bool codeEnds =
        line.size() == space + 4 || line[space + 4] == ' ' || line[space + 4] == '\r';
    return codeEnds ? Head::http : Head::other;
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
    phase_ = Phase::running;
    answered_ = false;
    setFinished(false);
    completion_ = std::move(completion);
    target_ = target;
    hostCount_ = std::min(hosts.size(), hosts_.size());
    std::copy_n(hosts.begin(), hostCount_, hosts_.begin());
    nextHost_ = 0;
    connectedHost_.clear();
    head_.clear();
    started_ = lastProgress_ = Clock::now();

    starting_ = true;
    if (!target_.usable)
        decide(false);
    else
        connectNext();
    starting_ = false;
    if (phase_ == Phase::running)
        armTimer();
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
            socket_->write(target_.request);
        });
        socket_ = secure;
    } else {
        socket_ = new QTcpSocket(this);
    }
    // The server is local: a system proxy would only get in the way.
    socket_->setProxy(QNetworkProxy::NoProxy);
    connect(socket_, &QAbstractSocket::connected, this, &ProbeReply::connected);
    connect(socket_, &QIODevice::readyRead, this, &ProbeReply::readHead);
    connect(socket_, &QAbstractSocket::errorOccurred, this, &ProbeReply::failed);
    connect(socket_, &QAbstractSocket::disconnected, this, &ProbeReply::failed);
}

void ProbeReply::connectNext() {
    if (nextHost_ >= hostCount_) {
        decide(false);
        return;
    }
    useSocket(target_.tls);
    socket_->abort();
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
        socket_->write(target_.request);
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
    switch (examine(head_)) {
    case Head::incomplete:
        break;
    case Head::http:
        decide(true);
        break;
    case Head::other:
        decide(false);
        break;
    }
}

void ProbeReply::failed() {
    if (phase_ != Phase::running)
        return;
    readHead();
    if (phase_ != Phase::running)
        return;
    if (connectedHost_.isEmpty() && nextHost_ < hostCount_) {
        // Tried from the loop, not from inside the socket's own report.
        step_.start(0, this);
        return;
    }
    decide(false);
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
    if (phase_ != Phase::running)
        return;
    const auto now = Clock::now();
    if (now >= lastProgress_ + ServerProbe::requestTimeout ||
        now >= started_ + ServerProbe::resourceTimeout)
        decide(false);
    else
        armTimer();
}

void ProbeReply::decide(bool answered) {
    if (phase_ != Phase::running)
        return;
    phase_ = Phase::decided;
    answered_ = answered;
    timer_.stop();
    step_.stop();
    // The head is all we wanted; the rest of the answer is not read.
    if (socket_ != nullptr)
        socket_->abort();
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
