#pragma once

#include "WrittenURL.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace nerio {

class Json5Object;
class Json5Value;

// Where the server keeps its settings and on which URL it answers on this machine. Holds no
// state: every answer reads the environment and the settings file afresh.
class ServerSettings {
public:
    ServerSettings() = delete;

    // No settings file comes near this size; a larger one is not read.
    static constexpr std::int64_t settingsSizeLimit = 4 * 1024 * 1024;

    // http://localhost:5010/, the answer whenever the settings give nothing better.
    static const WrittenURL& defaultURL();

    // $NERIO_ADMIN_DATA_DIR when set and not empty, else <XDG data home>/nerio-admin.
    static std::filesystem::path dataDirectory();

    // The loopback URL of the first plain-HTTP candidate (else the first HTTPS one) listed by
    // <dataDirectory>/appsettings.json; defaultURL() whenever that fails. Reads the file on every
    // call; ServerURLSource reads it only when it has changed.
    static WrittenURL serverURL();

    // The same choice made from the settings file's bytes.
    static WrittenURL serverURL(const QByteArray& settingsFile);

    // An open settings file read to its end; nothing on a read error or past the size limit.
    static std::optional<QByteArray> readSettings(int fd, std::int64_t expectedSize);

    // The listen URLs a settings file declares: Kestrel endpoints in name order, then "Urls".
    static QStringList configuredURLs(const QByteArray& settingsFile);

    // One listen URL turned into a URL on this machine: wildcard hosts become localhost, the
    // port is always written, the path is "/". Any other host keeps its letter case.
    static std::optional<WrittenURL> loopbackURL(const QString& listenURL);

private:
    // The member whose name equals `key` without regard to letter case, or null. Of several
    // such members the first written wins.
    static const Json5Value* value(const Json5Object& object, QLatin1StringView key);
};

} // namespace nerio
