#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QString>

namespace nerio {

class SupervisorStatus;

// The bus face of SupervisorStatus; Qt derives the introspection data from these
// properties and slots.
class SupervisorStatusAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.nerio.admin.launcher.Supervisor")
    Q_PROPERTY(QString State READ state)
    Q_PROPERTY(QString Message READ message)
    Q_PROPERTY(QString Label READ label)
    Q_PROPERTY(bool Reachable READ reachable)
    Q_PROPERTY(QString ServerURL READ serverURL)
    Q_PROPERTY(QString Version READ version)
    Q_PROPERTY(int ServerPid READ serverPid)
    Q_PROPERTY(qlonglong CrashCount READ crashCount)
    Q_PROPERTY(QString LogFile READ logFile)

public:
    explicit SupervisorStatusAdaptor(SupervisorStatus* status);

    QString state() const;
    QString message() const;
    QString label() const;
    bool reachable() const;
    QString serverURL() const;
    QString version() const;
    int serverPid() const;
    qlonglong crashCount() const;
    QString logFile() const;

public slots:
    void Start();
    void Stop();
    void Restart();
    // Replies once the server is stopped; the launcher then exits.
    void Quit(const QDBusMessage& message);
    void Activate();

private:
    SupervisorStatus* status_;
};

} // namespace nerio
