#include "ServerProbe.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>
#include <QTimer>
#include <utility>

namespace nerio {

namespace {

// The bracketed form is there too, whichever way a host name is reported.
const QStringList& loopbackHosts() {
    static const QStringList hosts{QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                                   QStringLiteral("::1"), QStringLiteral("[::1]")};
    return hosts;
}

} // namespace

ServerProbe::ServerProbe(QObject* parent)
    : QObject(parent) {}

ServerProbe::~ServerProbe() {
    // Replies still in flight die with the session and must not report to a probe that is gone.
    alive_.reset();
    if (session_ != nullptr) {
        for (QNetworkReply* reply : session_->findChildren<QNetworkReply*>()) {
            disconnect(reply, nullptr, this, nullptr);
        }
        delete session_;
    }
}

bool ServerProbe::isLoopbackHost(const QString& host) {
    return loopbackHosts().contains(host, Qt::CaseSensitive);
}

QNetworkAccessManager& ServerProbe::session() {
    if (session_ == nullptr) {
        session_ = new QNetworkAccessManager(this);
        // The server is local: a system proxy would only get in the way.
        session_->setProxy(QNetworkProxy::NoProxy);
        session_->setCache(nullptr);
        // A server that asks for a password has answered; we never offer one.
        connect(session_, &QNetworkAccessManager::authenticationRequired, this,
                [](QNetworkReply*, QAuthenticator*) {});
    }
    return *session_;
}

void ServerProbe::check(const QUrl& url, Completion completion) {
    QNetworkRequest request(url);
    request.setTransferTimeout(static_cast<int>(requestTimeout.count()));
    // A redirect is already an HTTP answer; following it could only turn yes into no.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // Nothing is kept from one check to the next.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);

    QNetworkReply* reply = session().get(request);

    if (isLoopbackHost(url.host())) {
        // A local server may well use a self-signed certificate; trust it there only.
        connect(reply, &QNetworkReply::sslErrors, reply, [reply] { reply->ignoreSslErrors(); });
    }

    // The inactivity limit alone would let a server that trickles bytes hold a check forever.
    auto* limit = new QTimer(reply);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, reply, &QNetworkReply::abort);
    limit->start(resourceTimeout);

    connect(reply, &QNetworkReply::finished, this,
            [this, reply, limit, done = std::move(completion)]() mutable {
                limit->stop();
                finish(reply, done);
            });
}

void ServerProbe::finish(QNetworkReply* reply, Completion& completion) {
    // Only one report per reply, however the end comes about.
    disconnect(reply, nullptr, this, nullptr);
    // A status code proves the other end speaks HTTP; which code, or any error after it, does
    // not matter.
    const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    reply->deleteLater();

    // Delivered from the application object, so that a completion may even destroy this probe.
    QObject* context = QCoreApplication::instance();
    QMetaObject::invokeMethod(
        context != nullptr ? context : this,
        [alive = std::weak_ptr<const bool>(alive_), done = std::move(completion), answered] {
            if (!alive.expired() && done) {
                done(answered);
            }
        },
        Qt::QueuedConnection);
}

} // namespace nerio
