#pragma once

#include "LoginItemService.h"

#include <QObject>
#include <filesystem>

namespace nerio {

class SystemLog;

// The "Start at Login" switch. It always comes to rest on what the login-item service reports:
// after every change of the value, whatever made it, the change is applied to the service and
// the value re-read from it, so a change that did not take effect snaps back.
class StartAtLogin : public QObject {
    Q_OBJECT

public:
    // Starts on exactly when the service reports the launcher as enabled. Both references must
    // outlive this object.
    StartAtLogin(LoginItemService& service, SystemLog& log, QObject* parent = nullptr);

    bool startAtLogin() const { return startAtLogin_; }

    // The user set the switch. Returns once the value has come to rest.
    void setValue(bool on);
    void toggle() { setValue(!startAtLogin_); }

    // Someone else changed the login item (a session settings tool, say): the value follows
    // what the service reports now, without acting on it.
    void reread();
    // Rereads whenever an entry in `folder` comes, goes or is replaced, also when the folder
    // itself comes later.
    void follow(const std::filesystem::path& folder);

signals:
    // Emitted on every change of the value, including the snap-backs.
    void changed(bool startAtLogin);

private:
    void assign(bool value);
    void setStartAtLogin(bool requested);

    LoginItemService& service_;
    SystemLog& log_;
    bool startAtLogin_;
    bool handling_ = false;
    bool pending_ = false;
};

} // namespace nerio
