#include "ServerSettings.h"

#include "Json5Reader.h"
#include "XdgPaths.h"

#include <QAnyStringView>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace nerio {

namespace {

// The whole file, or nothing when it is missing, unreadable, not a regular file or too large
// to be a settings file. Opening without blocking keeps a named pipe in its place from hanging
// the caller.
std::optional<QByteArray> readRegularFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    std::optional<QByteArray> result;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_size <= ServerSettings::settingsSizeLimit)
        result = ServerSettings::readSettings(fd, info.st_size);
    ::close(fd);
    return result;
}

// Horizontal tab and the Unicode space separators; line breaks stay.
bool isTrimmedSpace(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QStringView trimmed(QStringView text) {
    while (!text.isEmpty() && isTrimmedSpace(text.front()))
        text = text.mid(1);
    while (!text.isEmpty() && isTrimmedSpace(text.back()))
        text.chop(1);
    return text;
}

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A port written in ASCII digits that fits a signed 64-bit integer.
std::optional<qint64> parsePort(QStringView text) {
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool isWildcardHost(QStringView bare) {
    if (bare.isEmpty() || bare == u"*" || bare == u"+" || bare == u"0.0.0.0")
        return true;
    return std::all_of(bare.begin(), bare.end(), [](QChar c) { return c == u':'; });
}

} // namespace

const WrittenURL& ServerSettings::defaultURL() {
    static const WrittenURL url(QUrl(QStringLiteral("http://localhost:5010/")));
    return url;
}

std::filesystem::path ServerSettings::dataDirectory() {
    const char* configured = std::getenv("NERIO_ADMIN_DATA_DIR");
    if (configured != nullptr && *configured != '\0') {
        // Taken as written: no trimming, no "~", relative to the current folder.
        std::error_code error;
        std::filesystem::path folder = std::filesystem::absolute(configured, error);
        return error ? std::filesystem::path(configured) : folder;
    }
    return xdg::dataHome() / "nerio-admin";
}

WrittenURL ServerSettings::serverURL() {
    const std::optional<QByteArray> bytes = readRegularFile(dataDirectory() / "appsettings.json");
    return bytes ? serverURL(*bytes) : defaultURL();
}

WrittenURL ServerSettings::serverURL(const QByteArray& settingsFile) {
    const QStringList candidates = configuredURLs(settingsFile);
    auto firstWithPrefix = [&](QLatin1StringView prefix) -> const QString* {
        for (const QString& candidate : candidates) {
            if (candidate.toLower().startsWith(prefix))
                return &candidate;
        }
        return nullptr;
    };
    // Plain HTTP wins wherever it stands: the launcher's probe need not trust a certificate.
    const QString* chosen = firstWithPrefix(QLatin1StringView("http://"));
    if (chosen == nullptr)
        chosen = firstWithPrefix(QLatin1StringView("https://"));
    if (chosen == nullptr)
        return defaultURL();
    return loopbackURL(*chosen).value_or(defaultURL());
}

std::optional<QByteArray> ServerSettings::readSettings(int fd, std::int64_t expectedSize) {
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(std::min(expectedSize, settingsSizeLimit)));
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            // It grew while being read: no settings file is that large.
            if (bytes.size() + n > settingsSizeLimit)
                return std::nullopt;
            bytes.append(buffer, static_cast<qsizetype>(n));
        } else if (n == 0) {
            return bytes;
        } else if (errno != EINTR) {
            return std::nullopt;
        }
    }
}

QStringList ServerSettings::configuredURLs(const QByteArray& settingsFile) {
    const std::optional<Json5Document> document = Json5Reader::parse(
        std::string_view(settingsFile.constData(), static_cast<std::size_t>(settingsFile.size())));
    const Json5Object* top = document ? document->root().object() : nullptr;
    if (top == nullptr)
        return {};

    QStringList result;
    const Json5Value* kestrel = value(*top, QLatin1StringView("Kestrel"));
    const Json5Value* endpoints = kestrel != nullptr && kestrel->object() != nullptr
                                      ? value(*kestrel->object(), QLatin1StringView("Endpoints"))
                                      : nullptr;
    if (endpoints != nullptr && endpoints->object() != nullptr) {
        // Sorted by code point after canonical composition; UTF-8 byte order is code point
        // order, so the composed names compare as bytes.
        std::vector<std::pair<std::string, const Json5Member*>> named;
        for (const Json5Member& member : endpoints->object()->members()) {
            std::string key =
                isAscii(member.name)
                    ? std::string(member.name)
                    : fromUtf8(member.name).normalized(QString::NormalizationForm_C).toStdString();
            named.emplace_back(std::move(key), &member);
        }
        std::stable_sort(named.begin(), named.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [key, member] : named) {
            const Json5Object* endpoint = member->value.object();
            if (endpoint == nullptr)
                continue;
            // A number equal to 1 reads as true, as it would through a boolean bridge.
            if (const Json5Value* redirect = value(*endpoint, QLatin1StringView("RedirectToHttps"));
                redirect != nullptr &&
                ((redirect->boolean() != nullptr && *redirect->boolean()) ||
                 (redirect->number() != nullptr && *redirect->number() == 1.0)))
                continue;
            if (const Json5Value* url = value(*endpoint, QLatin1StringView("Url"));
                url != nullptr && url->string() != nullptr)
                result.append(fromUtf8(*url->string()));
        }
    }

    const Json5Value* urls = value(*top, QLatin1StringView("Urls"));
    if (urls != nullptr && urls->string() != nullptr) {
        const QString text = fromUtf8(*urls->string());
        for (const QStringView piece : QStringView(text).split(u';', Qt::SkipEmptyParts)) {
            const QStringView entry = trimmed(piece);
            if (!entry.isEmpty())
                result.append(entry.toString());
        }
    }
    return result;
}

std::optional<WrittenURL> ServerSettings::loopbackURL(const QString& listenURL) {
    const qsizetype separator = listenURL.indexOf(u"://");
    if (separator < 0)
        return std::nullopt;
    const QString scheme = listenURL.left(separator).toLower();
    if (scheme.isEmpty())
        return std::nullopt;

    const QStringView rest = QStringView(listenURL).mid(separator + 3);
    const qsizetype slash = rest.indexOf(u'/');
    const QStringView authority = slash < 0 ? rest : rest.left(slash);

    qint64 port = scheme == u"https" ? 443 : 80;
    QStringView host = authority;
    // A bracketed address without a port ends in "]" and keeps its colons.
    if (authority.contains(u':') && !authority.endsWith(u']')) {
        const qsizetype colon = authority.lastIndexOf(u':');
        if (const std::optional<qint64> written = parsePort(authority.mid(colon + 1))) {
            port = *written;
            host = authority.left(colon);
        }
    }

    QStringView bare = host;
    while (!bare.isEmpty() && (bare.front() == u'[' || bare.front() == u']'))
        bare = bare.mid(1);
    while (!bare.isEmpty() && (bare.back() == u'[' || bare.back() == u']'))
        bare.chop(1);

    QString builtHost;
    if (isWildcardHost(bare))
        builtHost = QStringLiteral("localhost");
    else if (host.contains(u':') && !host.startsWith(u'['))
        builtHost = u'[' + host.toString() + u']';
    else
        builtHost = host.toString();

    QString text = scheme + QStringLiteral("://") + builtHost + u':' + QString::number(port) + u'/';
    const QUrl url(text, QUrl::StrictMode);
    // A host that holds "?", "#" or "@" makes the parser read the text otherwise (a query, a
    // fragment, user info) and lose the port: that is no URL of this host and port.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty() || url.port() != port ||
        !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment() || url.path() != u"/")
        return std::nullopt;
    return WrittenURL(url, std::move(text));
}

const Json5Value* ServerSettings::value(const Json5Object& object, QLatin1StringView key) {
    for (const Json5Member& member : object.members()) {
        if (QAnyStringView::compare(
                QUtf8StringView(member.name.data(), qsizetype(member.name.size())), key,
                Qt::CaseInsensitive) == 0)
            return &member.value;
    }
    return nullptr;
}

} // namespace nerio
