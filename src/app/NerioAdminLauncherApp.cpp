#include "NerioAdminLauncherApp.h"

#include "AppDelegate.h"
#include "Bundle.h"
#include "Desktop.h"
#include "DisplayReport.h"
#include "HeadlessMode.h"
#include "LauncherCommandLine.h"
#include "MainApplication.h"
#include "QtDesktop.h"
#include "QuitSignals.h"
#include "ServerSupervisor.h"
#include "SessionEnd.h"
#include "SingleInstanceLock.h"
#include "StartAtLogin.h"
#include "StatusBus.h"
#include "SupervisorStatus.h"
#include "Syslog.h"
#include "TrayMenu.h"
#include "TrayPresence.h"
#include "XdgAutostart.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTimer>
#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace nerio {

struct NerioAdminLauncherApp::Tray {
    Tray(AppDelegate& delegate, QDBusConnection bus, std::function<void()> quit)
        : autostart(XdgAutostart::runningExecutable(), delegate.desktop())
        , startAtLogin(autostart, log)
        , menu(delegate.server(), startAtLogin,
               {
                   .openMainApp =
                       [&delegate](const QUrl& mainApp) {
                           if (!MainApplication::open(mainApp))
                               delegate.announceMainAppNotOpened(
                                   MainApplication::notFound(mainApp));
                       },
                   .openInBrowser = [](const QString& url) { QtDesktop::openInBrowser(url); },
                   .quit = std::move(quit),
               })
        , presence(delegate.server(), menu, bus) {
        // A session settings tool may add or delete the entry while the launcher runs.
        startAtLogin.follow(autostart.entryFile().parent_path());
    }

    XdgAutostart autostart;
    Syslog log;
    StartAtLogin startAtLogin;
    TrayMenu menu;
    TrayPresence presence;
};

// The running launcher decides what a second start means to the user (without a tray, it
// says again where it is); an answer is not needed. A command line that launcher would refuse
// is refused here too, before it hears of this start: Qt takes its own options as it would
// there, on a platform that opens no display.
int NerioAdminLauncherApp::secondLaunch(int argc, char** argv, LauncherCommandLine& commandLine) {
    static char platformOption[] = "-platform";
    static char offscreen[] = "offscreen";
    // Last, so that it wins over a platform the command line names.
    std::vector<char*> arguments(argv, argv + argc);
    arguments.insert(arguments.end(), {platformOption, offscreen, nullptr});
    int count = argc + 2;
    QApplication application(count, arguments.data());
    if (commandLine.afterQt(QCoreApplication::arguments()) == LauncherCommandLine::Action::reject) {
        std::fputs(qPrintable(commandLine.usageError()), stderr);
        return 2;
    }
    std::fputs("nerio-admin-launcher: another launcher is already running for this user\n", stderr);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return 0;
    auto call = QDBusMessage::createMethodCall(QString::fromLatin1(StatusBus::serviceName),
                                               QString::fromLatin1(StatusBus::objectPath),
                                               QString::fromLatin1(StatusBus::interfaceName),
                                               QString::fromLatin1(StatusBus::activateMethod));
    bus.call(call, QDBus::Block, 3000);
    return 0;
}

int NerioAdminLauncherApp::main(int argc, char** argv) {
    // --help and --version answer without a word to a running launcher.
    LauncherCommandLine commandLine;
    QStringList given;
    for (int i = 0; i < argc; ++i)
        given.append(QString::fromLocal8Bit(argv[i]));
    switch (commandLine.beforeQt(given)) {
    case LauncherCommandLine::Action::showHelp:
        std::fputs(qPrintable(commandLine.helpText()), stdout);
        return 0;
    case LauncherCommandLine::Action::showVersion:
        std::fputs(qPrintable(LauncherCommandLine::versionText(Bundle::current().version())),
                   stdout);
        return 0;
    case LauncherCommandLine::Action::run:
    case LauncherCommandLine::Action::reject:
        break;
    }

    auto lock = SingleInstanceLock::acquire(SingleInstanceLock::defaultFile());
    switch (lock.outcome()) {
    case SingleInstanceLock::Outcome::acquired:
        break;
    case SingleInstanceLock::Outcome::heldElsewhere:
        return secondLaunch(argc, argv, commandLine);
    case SingleInstanceLock::Outcome::unavailable:
        // Better a launcher that cannot rule out a twin than no launcher at all.
        std::fprintf(stderr, "nerio-admin-launcher: cannot take the single-launcher lock (%s)\n",
                     lock.error().c_str());
        break;
    }

    const auto environment = HeadlessMode::processEnvironment();
    std::string platforms = HeadlessMode::platforms(environment);
    std::vector<char*> arguments = HeadlessMode::withPlatforms(argc, argv, platforms);
    int count = static_cast<int>(arguments.size()) - 1;
    // Qt's own event dispatcher does less per wake-up than GLib's, and the launcher mostly
    // sleeps. Only for this process: the server and anything opened get the environment as it was.
    const bool dispatcherChosen = qEnvironmentVariableIsSet("QT_NO_GLIB");
    if (!dispatcherChosen)
        qputenv("QT_NO_GLIB", "1");
    NerioAdminLauncherApp app(count, arguments.data());
    if (!dispatcherChosen)
        qunsetenv("QT_NO_GLIB");
    // Only Qt knows all of its own options; they are gone from arguments() once it has started.
    if (commandLine.afterQt(QCoreApplication::arguments()) == LauncherCommandLine::Action::reject) {
        std::fputs(qPrintable(commandLine.usageError()), stderr);
        return 2;
    }
    // A -platform of the user's own comes after ours and wins; what it tried is Qt's to say.
    const bool platformGiven = std::any_of(argv + 1, argv + argc, [](const char* argument) {
        return std::strcmp(argument, "-platform") == 0 || std::strcmp(argument, "--platform") == 0;
    });
    const std::string opened = QGuiApplication::platformName().toStdString();
    const std::string failures =
        platformGiven ? std::string()
                      : DisplayReport::failures(
                            platforms, opened, environment,
                            DisplayReport::installedPlugins(DisplayReport::pluginFolders()));
    if (HeadlessMode::required(environment)) {
        std::fputs("nerio-admin-launcher: no display found; running headless, without a tray "
                   "icon\n",
                   stderr);
        app.noDisplay_ = QString::fromStdString(DisplayReport::noneNamed());
    } else if (opened == "offscreen" && !failures.empty()) {
        std::fprintf(stderr,
                     "nerio-admin-launcher: no display could be opened (%s); running headless, "
                     "without a tray icon\n",
                     failures.c_str());
        app.noDisplay_ = QString::fromStdString(failures);
    } else if (!failures.empty()) {
        std::fprintf(stderr, "nerio-admin-launcher: %s; using %s instead\n", failures.c_str(),
                     DisplayReport::display(opened, environment).c_str());
    }
    if (opened != "offscreen") {
        app.showTrayIcon();
        app.endWithSession();
    }
    return app.exec();
}

NerioAdminLauncherApp::NerioAdminLauncherApp(int& argc, char** argv)
    : application_(argc, argv) {
    QApplication::setApplicationName(QStringLiteral("nerio-admin-launcher"));
    QApplication::setApplicationDisplayName(QStringLiteral("Nerio Admin"));
    QApplication::setApplicationVersion(Bundle::current().version());
    QGuiApplication::setDesktopFileName(QStringLiteral("com.nerio.admin.launcher"));
    // The tray menu is the whole interface; closing a dialog must not end the launcher.
    QApplication::setQuitOnLastWindowClosed(false);

    appDelegate_ = std::make_unique<AppDelegate>();
    appDelegate_->setOnSecondLaunch([this] {
        if (!trayShown())
            appDelegate_->announceBackground(noDisplay_);
    });
    quitSignals_ = std::make_unique<QuitSignals>();
    QObject::connect(quitSignals_.get(), &QuitSignals::received, &application_,
                     [this](int) { quit(); });
    QObject::connect(appDelegate_.get(), &AppDelegate::quitRequested, &application_,
                     [this] { quit(); });
}

NerioAdminLauncherApp::~NerioAdminLauncherApp() {
    tray_.reset();
    quitSignals_.reset();
    appDelegate_.reset();
}

void NerioAdminLauncherApp::showTrayIcon() {
    tray_ =
        std::make_unique<Tray>(*appDelegate_, QDBusConnection::sessionBus(), [this] { quit(); });
    tray_->presence.show();
    if (!trayShown())
        std::fputs("nerio-admin-launcher: no system tray found at start-up; still supervising "
                   "the server\n",
                   stderr);
}

void NerioAdminLauncherApp::endWithSession() {
    ServerSupervisor& server = appDelegate_->server();
    QObject::connect(&server, &ServerSupervisor::detailsChanged, &application_,
                     [&server] { SessionEnd::setServer(server.serverPid()); });
    SessionEnd::arm(ServerSupervisor::Locations::forCurrentUser().recordFile);
}

bool NerioAdminLauncherApp::trayShown() const {
    return tray_ && tray_->presence.hostAvailable();
}

int NerioAdminLauncherApp::exec() {
    QTimer::singleShot(0, appDelegate_.get(), [this] {
        if (appDelegate_->isQuitting())
            return;
        appDelegate_->applicationDidFinishLaunching();
        if (!noDisplay_.isEmpty())
            appDelegate_->announceBackgroundAfterLaunch(noDisplay_);
        else if (tray_ && !trayShown())
            awaitTray();
    });
    QApplication::exec();
    // Whatever ended the loop, the server is not left without its supervisor's stop.
    appDelegate_->applicationShouldTerminate();
    SessionEnd::leaving();
    return 0;
}

void NerioAdminLauncherApp::awaitTray() {
    // At login the panel often comes after the launcher.
    static constexpr auto trayWait = std::chrono::seconds(10);
    auto* wait = new QTimer(&application_);
    wait->setSingleShot(true);
    QObject::connect(wait, &QTimer::timeout, appDelegate_.get(), [this] {
        if (!trayShown())
            appDelegate_->announceBackground(noDisplay_);
    });
    // Until the first tray comes, which also takes back a notice that is still up.
    QObject::connect(&tray_->presence, &TrayPresence::hostsChanged, wait, [this, wait] {
        if (!trayShown())
            return;
        if (appDelegate_->backgroundShown())
            appDelegate_->withdrawBackground();
        wait->deleteLater();
    });
    wait->start(trayWait);
}

void NerioAdminLauncherApp::quit() {
    if (appDelegate_->isQuitting())
        return;
    appDelegate_->applicationShouldTerminate();
    QCoreApplication::exit(0);
}

} // namespace nerio
