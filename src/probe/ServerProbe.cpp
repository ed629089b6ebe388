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
    const auto& spares = spares_.children();
    if (!spares.isEmpty()) {
        auto* reply = static_cast<ProbeReply*>(spares.last());
        reply->setParent(this);
        return *reply;
    }
    auto* reply = new ProbeReply(this);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finished(*reply); });
    return *reply;
}

void ServerProbe::check(const QUrl& url, Completion completion) {
    if (url != target_.url)
        target_ = ProbeTarget::from(url);
    const std::span<const QString> hosts =
        target_.localhost ? std::span<const QString>(localhostAddresses(localhostOverIpv6_))
                          : std::span<const QString>(&target_.host, 1);
    idleReply().start(target_, hosts, std::move(completion));
}

void ServerProbe::finished(ProbeReply& reply) {
    const bool answered = reply.answered();
    Completion completion = reply.takeCompletion();
    if (reply.forLocalhost() && !reply.connectedHost().isEmpty())
        localhostOverIpv6_ = reply.connectedHost() == localhostAddresses(true)[0];
    // The spares grow only to the most checks ever in flight at once.
    reply.setParent(&spares_);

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
