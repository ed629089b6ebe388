#include "ServerProbe.h"

#include "ProbeReply.h"

#include <QCoreApplication>
#include <QStringList>
#include <array>
#include <span>
#include <utility>

namespace nerio {

namespace {

// The bracketed form is there too, whichever way a host name is reported.
const QStringList& loopbackHosts() {
    static const QStringList hosts{QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                                   QStringLiteral("::1"), QStringLiteral("[::1]")};
    return hosts;
}

// The loopback addresses "localhost" stands for, IPv4 first or IPv6 first.
const std::array<QString, 2>& localhostAddresses(bool ipv6First) {
    static const std::array<QString, 2> ipv4First{QStringLiteral("127.0.0.1"),
                                                  QStringLiteral("::1")};
    static const std::array<QString, 2> ipv6FirstOrder{ipv4First[1], ipv4First[0]};
    return ipv6First ? ipv6FirstOrder : ipv4First;
}

} // namespace

ServerProbe::ServerProbe(QObject* parent)
    : QObject(parent) {}

ServerProbe::~ServerProbe() {
    // Exchanges still in flight die with this object and must not report to a probe that is
    // gone.
    alive_.reset();
    for (auto* reply : findChildren<ProbeReply*>(Qt::FindDirectChildrenOnly))
        disconnect(reply, nullptr, this, nullptr);
}

bool ServerProbe::isLoopbackHost(const QString& host) {
    return loopbackHosts().contains(host, Qt::CaseSensitive);
}

ProbeReply& ServerProbe::idleReply() {
    // A connection kept to this URL first, then a reply with no connection at all; whatever
    // else an idle reply holds is closed when it is taken.
    auto chosen = idle_.end();
    auto unconnected = idle_.end();
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
        ProbeReply* reply = *it;
        if (chosen == idle_.end() && reply->keepsConnectionTo(target_))
            chosen = it;
        else if (reply->keepsConnection())
            reply->closeConnection(); // to a URL no longer asked
        if (unconnected == idle_.end() && !reply->holdsConnection())
            unconnected = it;
    }
    if (chosen == idle_.end())
        chosen = unconnected;
    if (chosen == idle_.end() && !idle_.empty())
        chosen = idle_.end() - 1;
    if (chosen != idle_.end()) {
        ProbeReply& reply = **chosen;
        idle_.erase(chosen);
        return reply;
    }
    auto* reply = new ProbeReply(this);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finished(*reply); });
    reply->onConnectionKept([this](ProbeReply& kept) { connectionKept(kept); });
    return *reply;
}

void ServerProbe::check(const WrittenURL& url, Completion completion) {
    if (url != target_.url)
        target_ = ProbeTarget::from(url);
    const std::span<const QString> hosts =
        target_.localhost ? std::span<const QString>(localhostAddresses(localhostOverIpv6_))
                          : std::span<const QString>(&target_.host, 1);
    idleReply().start(target_, hosts, std::move(completion));
}

// One idle connection is enough for checks that come one at a time; those that overlapped
// close theirs. A kept connection belongs to a finished exchange, so the idle list holds them.
void ServerProbe::connectionKept(ProbeReply& kept) {
    for (auto* reply : idle_)
        if (reply != &kept && reply->keepsConnection())
            reply->closeConnection();
}

void ServerProbe::finished(ProbeReply& reply) {
    const bool answered = reply.answered();
    Completion completion = reply.takeCompletion();
    if (reply.forLocalhost() && !reply.connectedHost().isEmpty())
        localhostOverIpv6_ = reply.connectedHost() == localhostAddresses(true)[0];
    // The idle replies grow only to the most checks ever in flight at once.
    idle_.push_back(&reply);

    // Delivered from the application object, so that a completion may even destroy this probe.
    QObject* context = QCoreApplication::instance();
    QMetaObject::invokeMethod(
        context != nullptr ? context : this,
        [alive = std::weak_ptr<const bool>(alive_), done = std::move(completion), answered] {
            if (!alive.expired() && done)
                done(answered);
        },
        Qt::QueuedConnection);
}

} // namespace nerio
