#pragma once

#include <QApplication>
#include <memory>

namespace nerio {

class AppDelegate;
class LauncherCommandLine;
class QuitSignals;

// The application: Qt's application object set up for a tray program without windows, the
// delegate, the tray icon and the quit sequence.
class NerioAdminLauncherApp {
public:
    // The whole program: one launcher per user, headless without a display, then the loop.
    static int main(int argc, char** argv);

    NerioAdminLauncherApp(int& argc, char** argv);
    ~NerioAdminLauncherApp();

    NerioAdminLauncherApp(const NerioAdminLauncherApp&) = delete;
    NerioAdminLauncherApp& operator=(const NerioAdminLauncherApp&) = delete;

    // Runs start-up, then the loop until the quit sequence has run; returns the exit status.
    int exec();

    // Ends the server, then leaves the loop with status 0. Runs once, for the menu's Quit and
    // for SIGTERM, SIGINT and SIGHUP alike.
    void quit();

    AppDelegate& appDelegate() { return *appDelegate_; }

private:
    static int secondLaunch(int argc, char** argv, LauncherCommandLine& commandLine);
    void showTrayIcon();
    // The end of the desktop session, which takes the display with it, stops the server.
    void endWithSession();
    // A tray host is there to show the icon (never in headless runs).
    bool trayShown() const;
    // Tells "no tray" only once none has come within a wait a login allows, and takes it
    // back when one comes later.
    void awaitTray();

    QApplication application_;
    std::unique_ptr<AppDelegate> appDelegate_;
    std::unique_ptr<QuitSignals> quitSignals_;
    struct Tray;
    std::unique_ptr<Tray> tray_;
    // Why no display could be opened; empty when one was.
    QString noDisplay_;
};

} // namespace nerio
