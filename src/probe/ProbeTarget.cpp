#include "ProbeTarget.h"

#include "ServerProbe.h"

namespace nerio {

ProbeTarget ProbeTarget::from(const QUrl& url) {
    ProbeTarget target;
    target.url = url;
    const QString scheme = url.scheme();
    target.tls = scheme == QStringLiteral("https");
    target.host = url.host();
    target.usable =
        url.isValid() && (target.tls || scheme == QStringLiteral("http")) && !target.host.isEmpty();
    if (!target.usable)
        return target;
    target.trustAnyCertificate = ServerProbe::isLoopbackHost(target.host);
    target.localhost = target.host == QStringLiteral("localhost");
    target.port = static_cast<quint16>(url.port(target.tls ? 443 : 80));

    QByteArray path =
        url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!path.startsWith('/'))
        path.prepend('/');
    QByteArray authority = url.host(QUrl::FullyEncoded).toLatin1();
    if (authority.contains(':'))
        authority = '[' + authority + ']';
    // HTTP/1.1 keeps the connection open for the next check, as long as the server does.
    target.request = "GET " + path + " HTTP/1.1\r\nHost: " + authority + ':' +
                     QByteArray::number(target.port) + "\r\n\r\n";
    return target;
}

} // namespace nerio
