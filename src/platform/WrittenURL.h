#pragma once

#include <QString>
#include <QUrl>
#include <utility>

namespace nerio {

// A URL and its text as written. The URL type lower-cases host names, so the URL is what is
// connected to, and the text, which keeps the host's letter case, is what is shown and handed on.
struct WrittenURL {
    QUrl url;
    QString text;

    WrittenURL() = default;
    WrittenURL(QUrl parsed, QString written)
        : url(std::move(parsed))
        , text(std::move(written)) {}
    // A URL that was never text is written as the URL type writes it.
    WrittenURL(const QUrl& parsed)
        : url(parsed)
        , text(parsed.toString()) {}

    friend bool operator==(const WrittenURL&, const WrittenURL&) = default;
};

} // namespace nerio
