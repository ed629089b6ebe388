#include "StartAtLogin.h"

#include "SystemLog.h"

#include <QFileSystemWatcher>

namespace nerio {

StartAtLogin::StartAtLogin(LoginItemService& service, SystemLog& log, QObject* parent)
    : QObject(parent)
    , service_(service)
    , log_(log)
    , startAtLogin_(service.status() == LoginItemService::Status::enabled) {}

void StartAtLogin::reread() {
    if (handling_)
        return;
    const bool now = service_.status() == LoginItemService::Status::enabled;
    if (now == startAtLogin_)
        return;
    startAtLogin_ = now;
    emit changed(now);
}

void StartAtLogin::follow(const std::filesystem::path& folder) {
    auto* watcher = new QFileSystemWatcher(this);
    const QString path = QString::fromStdString(folder.string());
    const QString parent = QString::fromStdString(folder.parent_path().string());
    // A watched folder that is removed drops out of the watch: it is added again when it comes.
    const auto watch = [watcher, path, parent] {
        if (!watcher->directories().contains(parent))
            watcher->addPath(parent);
        if (!watcher->directories().contains(path))
            watcher->addPath(path);
    };
    watch();
    connect(watcher, &QFileSystemWatcher::directoryChanged, this, [this, watch] {
        watch();
        reread();
    });
}

void StartAtLogin::setValue(bool on) {
    assign(on);
}

void StartAtLogin::assign(bool value) {
    if (value == startAtLogin_)
        return;
    startAtLogin_ = value;
    pending_ = true;
    emit changed(value);

    // A change made by the handler itself is handled once the handler has finished, with the
    // value it left behind; the chain ends when a run leaves the value as it found it.
    if (handling_)
        return;
    handling_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{handling_};
    while (pending_) {
        pending_ = false;
        setStartAtLogin(startAtLogin_);
    }
}

void StartAtLogin::setStartAtLogin(bool requested) {
    const LoginItemService::Result result =
        requested ? service_.registerItem() : service_.unregisterItem();
    if (!result.ok)
        log_.write("Nerio Admin launcher: Start at Login change failed: " + result.error);

    assign(service_.status() == LoginItemService::Status::enabled);

    if (requested && service_.status() == LoginItemService::Status::requiresApproval)
        service_.openSettings();
}

} // namespace nerio
