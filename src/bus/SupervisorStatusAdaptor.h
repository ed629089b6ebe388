#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QString>
#include <QVariantMap>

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
    Q_PROPERTY(QVariantMap LastExit READ lastExit)
    Q_PROPERTY(qlonglong ServerStarted READ serverStarted)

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
    QVariantMap lastExit() const;
    qlonglong serverStarted() const;

public slots:
    // Each takes no arguments; a call that brings some is refused with InvalidArgs and does
    // nothing. (A message parameter would otherwise let any arguments through.)
    void Start(const QDBusMessage& call);
    void Stop(const QDBusMessage& call);
    void Restart(const QDBusMessage& call);
    // Replies once the server is stopped; the launcher then exits.
    void Quit(const QDBusMessage& call);
    void Activate(const QDBusMessage& call);

private:
    bool refusedArguments(const QDBusMessage& call);

    SupervisorStatus* status_;
};

} // namespace nerio
