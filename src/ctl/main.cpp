#include "ControlCommand.h"
#include "LauncherClient.h"

#include <QCoreApplication>
#include <QDBusConnection>

namespace {

QtMessageHandler qtHandler = nullptr;

// Qt's bus thread may still be handling the bus's greeting while a quick command exits, and
// then warns about types already torn down; once the application is gone, Qt has nothing left
// to tell the user.
void quietAfterExit(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (QCoreApplication::instance() != nullptr && qtHandler != nullptr)
        qtHandler(type, context, message);
}

} // namespace

int main(int argc, char** argv) {
    qtHandler = qInstallMessageHandler(quietAfterExit);
    QCoreApplication application(argc, argv);
    nerio::LauncherClient launcher(QDBusConnection::sessionBus());
    return nerio::ControlCommand(launcher, stdout, stderr).run(QCoreApplication::arguments());
}
