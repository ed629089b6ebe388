#pragma once

#include "WrittenURL.h"

#include <QByteArray>
#include <QString>

namespace nerio {

// Everything one check needs to know about a URL, worked out once and kept while the URL stays
// the same.
struct ProbeTarget {
    WrittenURL url;
    // Only http and https URLs with a host can be asked.
    bool usable = false;
    bool tls = false;
    // Any certificate is accepted at a loopback name as written; everywhere else it is verified
    // against `host`.
    bool trustAnyCertificate = false;
    // "localhost" is always the loopback interface, so it is never looked up.
    bool localhost = false;
    // The host as written in the URL; an address literal is connected to without a look-up.
    QString host;
    quint16 port = 0;
    // The whole request, ready to send.
    QByteArray request;

    static ProbeTarget from(const WrittenURL& written);
};

} // namespace nerio
