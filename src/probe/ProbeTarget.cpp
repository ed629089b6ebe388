/*
 * Turns a URL into what a probe needs to connect and ask, down to the bytes of its GET request. A
 * URL that cannot be asked is returned early, with port and request left at their defaults. The
 * certificate choice rests on the host as typed, while host, port and request come from the parsed
 * URL.
 */
#include "ProbeTarget.h"

#include "ServerProbe.h"

namespace nerio {

namespace {

// The host as the text writes it, brackets included; the URL type keeps no letter case.
QStringView writtenHost(QStringView text) {
    const qsizetype separator = text.indexOf(u"://");
    if (separator < 0)
        return {};
    QStringView authority = text.mid(separator + 3);
    // Cut before the search for '@', which may also occur in a path or query.
    for (const char16_t end : {u'/', u'?', u'#'})
        if (const qsizetype at = authority.indexOf(end); at >= 0)
            authority = authority.left(at);
    // Without an '@' the index is -1, so the whole authority stays; "me@[::1]:80" becomes
    // "[::1]:80", then "[::1]" below.
    authority = authority.mid(authority.lastIndexOf(u'@') + 1);
    if (authority.startsWith(u'['))
        return authority.left(authority.indexOf(u']') + 1);
    const qsizetype colon = authority.indexOf(u':');
    return colon < 0 ? authority : authority.left(colon);
}

} // namespace

ProbeTarget ProbeTarget::from(const WrittenURL& written) {
    ProbeTarget target;
    target.url = written;
    const QUrl& url = written.url;
    const QString scheme = url.scheme();
    target.tls = scheme == QStringLiteral("https");
    target.host = url.host();
    target.usable =
        url.isValid() && (target.tls || scheme == QStringLiteral("http")) && !target.host.isEmpty();
    if (!target.usable)
        return target;
    target.trustAnyCertificate = ServerProbe::isLoopbackHost(writtenHost(written.text).toString());
    target.localhost = target.host == QStringLiteral("localhost");
    target.port = static_cast<quint16>(url.port(target.tls ? 443 : 80));

    QByteArray path =
        url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!path.startsWith('/'))
        path.prepend('/');
    // QUrl gives an IPv6 host without brackets, and the port's colon would be ambiguous without
    // them.
    QByteArray authority = url.host(QUrl::FullyEncoded).toLatin1();
    if (authority.contains(':'))
        authority = '[' + authority + ']';
    // HTTP/1.1 keeps the connection open for the next check, as long as the server does.
    target.request = "GET " + path + " HTTP/1.1\r\nHost: " + authority + ':' +
                     QByteArray::number(target.port) + "\r\n\r\n";
    return target;
}

} // namespace nerio
