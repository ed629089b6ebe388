#include "MainApplication.h"

#include "Bundle.h"

#include <QProcess>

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

} // namespace nerio
