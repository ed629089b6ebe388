#include "AppDelegate.h"

#include "BusNotifications.h"
#include "DesktopNotifications.h"
#include "DiskFullNotice.h"
#include "FailureNotice.h"
#include "LinuxProcesses.h"
#include "PosixSpawner.h"
#include "QtDesktop.h"
#include "QtEventLoop.h"
#include "ServerProbe.h"
#include "ServerSupervisor.h"
#include "SupervisorStatus.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QPointer>
#include <cstdio>
#include <memory>
#include <utility>

namespace nerio {

struct AppDelegate::Services {
    QtEventLoop loop;
    PosixSpawner spawner;
    LinuxProcesses processes;
    QtDesktop desktop;
};

AppDelegate::AppDelegate(QObject* parent)
    : QObject(parent)
    , services_(std::make_unique<Services>()) {
    server_ = std::make_unique<ServerSupervisor>(
        ServerSupervisor::Services{
            .loop = services_->loop,
            .spawner = services_->spawner,
            .processes = services_->processes,
            .desktop = services_->desktop,
            .probe = std::make_unique<ServerProbe>(),
        },
        ServerSupervisor::Locations::forCurrentUser());
}

AppDelegate::~AppDelegate() {
    // The bus objects read the supervisor, so they go first; the notification client before
    // its observer, so that no answer reaches an observer that is gone.
    delete desktopNotifications_;
    delete failureNotice_;
    delete diskFullNotice_;
    delete status_;
    delete notifications_;
    server_.reset();
}

ServerSupervisor& AppDelegate::server() {
    return *server_;
}

Desktop& AppDelegate::desktop() {
    return services_->desktop;
}

void AppDelegate::applicationDidFinishLaunching() {
    listenOnSessionBus();
    server_->startSupervising();
}

void AppDelegate::listenOnSessionBus() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fputs("nerio-admin-launcher: no session bus; running without remote control\n",
                   stderr);
        return;
    }

    // A notification runs its command at once, as a method call does: Qt hands both over in
    // the order the bus delivered them, so the last command of a client is the one that wins.
    notifications_ = new BusNotifications([this] { start(); }, [this] { stop(); });
    if (!notifications_->listen(bus))
        std::fprintf(stderr, "nerio-admin-launcher: cannot listen for notifications: %s\n",
                     qPrintable(bus.lastError().message()));

    status_ = new SupervisorStatus(
        *server_, {
                      .start = [this] { start(); },
                      .stop = [this](std::function<void()> done) { stop(std::move(done)); },
                      .restart = [this] { restart(); },
                      .quit = [this] { emit quitRequested(); },
                      .activate =
                          [this] {
                              if (onSecondLaunch_)
                                  onSecondLaunch_();
                          },
                  });
    QString error;
    if (!status_->publish(bus, error))
        std::fprintf(stderr, "nerio-admin-launcher: %s\n", qPrintable(error));

    desktopNotifications_ = new DesktopNotifications(bus);
    connect(desktopNotifications_, &DesktopNotifications::closed, this, [this](uint id) {
        if (id != 0 && id == backgroundNoticeId_) {
            backgroundNoticeId_ = 0; // gone from the screen: the next one is new
            backgroundShown_ = false;
        }
    });
    failureNotice_ = new FailureNotice(*server_, *desktopNotifications_, services_->loop, [this] {
        if (!quitting_)
            server_->showLogs();
    });
    diskFullNotice_ = new DiskFullNotice(*server_, *desktopNotifications_);
}

void AppDelegate::announceBackground(const QString& noDisplay) {
    if (desktopNotifications_ == nullptr)
        return;
    QString why =
        noDisplay.isEmpty()
            ? QStringLiteral("There is no tray on this desktop to show its icon.")
            : QStringLiteral("No display could be opened (%1), so there is no icon to show.")
                  .arg(noDisplay);
    // GNOME Shell has no tray of its own; an extension gives it one.
    if (noDisplay.isEmpty() &&
        qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1String("GNOME")))
        why += QStringLiteral(" GNOME Shell shows tray icons with the AppIndicator extension "
                              "(package gnome-shell-extension-appindicator).");
    // A second start replaces the notice it left, rather than adding one beside it.
    backgroundShown_ = true;
    desktopNotifications_->notify(
        {
            .summary = QStringLiteral("Nerio Admin runs in the background"),
            .body = why + QStringLiteral(" Control the server with the command nerio-admin-ctl: "
                                         "status, start, stop, restart, logs or quit."),
            .icon = QStringLiteral("com.nerio.admin.launcher"),
            .actions = {},
            .urgency = DesktopNotifications::Urgency::normal,
        },
        backgroundNoticeId_, [self = QPointer<AppDelegate>(this)](uint id) {
            if (!self)
                return;
            // Withdrawn before the server answered.
            if (!self->backgroundShown_)
                self->desktopNotifications_->close(id);
            else
                self->backgroundNoticeId_ = id;
            self->backgroundShown_ = self->backgroundShown_ && id != 0;
        });
}

void AppDelegate::announceMainAppNotOpened(const QString& why) {
    std::fprintf(stderr, "nerio-admin-launcher: cannot open Nerio Admin: %s\n", qPrintable(why));
    if (desktopNotifications_ == nullptr)
        return;
    desktopNotifications_->notify(
        {
            .summary = QStringLiteral("Nerio Admin could not be opened"),
            .body = why,
            .icon = QStringLiteral("com.nerio.admin.launcher-exclamationmark-triangle-symbolic"),
            .actions = {},
            .urgency = DesktopNotifications::Urgency::normal,
        },
        0);
}

void AppDelegate::withdrawBackground() {
    backgroundShown_ = false;
    if (desktopNotifications_ != nullptr)
        desktopNotifications_->close(std::exchange(backgroundNoticeId_, 0));
}

void AppDelegate::announceBackgroundAfterLaunch(const QString& noDisplay) {
    if (desktopNotifications_ == nullptr)
        return;
    failureNotice_->sayRunsInBackgroundIfFirstLaunchFails();
    // Changes are announced before they are made: they are read a step later, and calls
    // already queued when the decision falls do nothing.
    auto* watch = new QObject(this);
    const auto decided = std::make_shared<bool>(false);
    const auto decide = [this, watch, decided, noDisplay] {
        if (*decided)
            return;
        switch (FailureNotice::backgroundNote(server_->state(), server_->serverPid())) {
        case FailureNotice::BackgroundNote::pending:
            return;
        case FailureNotice::BackgroundNote::separate:
            announceBackground(noDisplay);
            break;
        case FailureNotice::BackgroundNote::inFailureNotice:
            break; // the failure notice says it
        }
        *decided = true;
        watch->deleteLater();
    };
    connect(server_.get(), &ServerSupervisor::willChange, watch, decide, Qt::QueuedConnection);
    connect(server_.get(), &ServerSupervisor::detailsChanged, watch, decide, Qt::QueuedConnection);
    decide();
}

void AppDelegate::applicationShouldTerminate() {
    if (quitting_)
        return;
    quitting_ = true;
    // A quit arriving during a stop joins it, so Quit callers hear back when that stop ends.
    server_->shutdown([status = QPointer<SupervisorStatus>(status_)] {
        if (status)
            status->quitFinished();
    });
}

void AppDelegate::start() {
    if (!quitting_)
        server_->start();
}

void AppDelegate::stop() {
    stop(nullptr);
}

void AppDelegate::stop(std::function<void()> done) {
    // During the quit this joins its stop, so that a reply still waits for the server's end.
    server_->stop(std::move(done));
}

void AppDelegate::restart() {
    if (!quitting_)
        server_->restart();
}

} // namespace nerio
