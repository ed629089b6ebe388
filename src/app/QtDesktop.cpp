#include "QtDesktop.h"

#include <QDesktopServices>
#include <QProcess>

namespace nerio {

void QtDesktop::open(const QUrl& url) {
    QDesktopServices::openUrl(url);
}

void QtDesktop::openInBrowser(const QString& address) {
    // The URL type would lower-case the host on its way to xdg-open; without xdg-open, Qt's
    // own choice of browser still gets the address.
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {address}))
        QDesktopServices::openUrl(QUrl(address));
}

} // namespace nerio
