/*
 * Starts the application bundle's program and, when that fails, finds the words for it. notFound()
 * keeps nothing from open(): it walks the same path again and looks at the disk afresh, so it is
 * meant to be called after open() has returned false.
 */
#include "MainApplication.h"

#include "Bundle.h"

#include <QProcess>
#include <filesystem>

namespace nerio {

bool MainApplication::open(const QUrl& bundle) {
    if (!bundle.isLocalFile())
        return false;
    const auto executable = Bundle{bundle.toLocalFile().toStdString()}.executable();
    if (!executable)
        return false;
    // QProcess starts detached children through a double fork and setsid().
    return QProcess::startDetached(QString::fromStdString(executable->string()), {});
}

// The checks run from the outside in: local URL, folder, program named, program present. Each
// relies on the one before, so their order decides which cause is told.
QString MainApplication::notFound(const QUrl& bundle) {
    if (!bundle.isLocalFile())
        return QStringLiteral("Nerio Admin is looked for at %1, which is not a folder on this "
                              "computer.")
            .arg(bundle.toString());
    const QString path = bundle.toLocalFile();
    std::error_code error;
    if (!std::filesystem::is_directory(path.toStdString(), error))
        return QStringLiteral("The application Nerio Admin was not found at %1.").arg(path);
    const auto executable = Bundle{path.toStdString()}.executable();
    if (!executable)
        return QStringLiteral("The application at %1 names no program to start in "
                              "Contents/Info.plist.")
            .arg(path);
    if (!std::filesystem::exists(*executable, error))
        return QStringLiteral("The program of Nerio Admin was not found at %1.")
            .arg(QString::fromStdString(executable->string()));
    // Everything was in place, so the start itself must have failed.
    return QStringLiteral("Nerio Admin at %1 could not be started.").arg(path);
}

} // namespace nerio
