#include "QtDesktop.h"

#include <QDesktopServices>

namespace nerio {

void QtDesktop::open(const QUrl& url) {
    QDesktopServices::openUrl(url);
}

} // namespace nerio
