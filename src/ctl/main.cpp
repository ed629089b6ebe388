#include "ControlCommand.h"
#include "LauncherClient.h"

#include <QCoreApplication>
#include <QDBusConnection>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    nerio::LauncherClient launcher(QDBusConnection::sessionBus());
    return nerio::ControlCommand(launcher, stdout, stderr).run(QCoreApplication::arguments());
}
