// The URL choice on any settings file: every URL it gives, and every loopback URL made from a
// listed candidate, names a scheme, a host and a port.
#include "ServerSettings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::string settingsFile;

void expectProbeable(const QUrl& url, const char* what, const QString& from) {
    if (url.scheme().isEmpty() || url.host().isEmpty() || url.port() < 0) {
        std::fprintf(stderr, "%s %s (from %s) lacks a scheme, a host or a port\n", what,
                     qPrintable(url.toString()), qPrintable(from));
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // In memory where there is a memory file system: the file is rewritten for every input.
    std::string folder;
    for (const char* parent : {"/dev/shm", "/tmp"}) {
        folder = std::string(parent) + "/nerio-fuzz-settings-XXXXXX";
        if (::mkdtemp(folder.data()) != nullptr)
            break;
        folder.clear();
    }
    if (folder.empty())
        std::abort();
    ::setenv("NERIO_ADMIN_DATA_DIR", folder.c_str(), 1);
    settingsFile = folder + "/appsettings.json";
    std::atexit([] {
        ::unlink(settingsFile.c_str());
        ::rmdir(std::filesystem::path(settingsFile).parent_path().c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A new file each time: truncating one makes ext4 write it out at once, a hundred times
    // slower.
    ::unlink(settingsFile.c_str());
    const int fd = ::open(settingsFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size))
        std::abort();
    ::close(fd);

    expectProbeable(nerio::ServerSettings::serverURL().url, "the chosen URL",
                    QStringLiteral("the file"));
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const QString& candidate : nerio::ServerSettings::configuredURLs(bytes))
        if (const auto url = nerio::ServerSettings::loopbackURL(candidate))
            expectProbeable(url->url, "the loopback URL", candidate);
    return 0;
}
