#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

namespace nerio {

// The launcher takes no configuration from its command line: it answers --help and --version,
// lets Qt take its own options (-platform, -display, -session, ...) and refuses anything else.
class LauncherCommandLine {
public:
    enum class Action { run, showHelp, showVersion, reject };

    LauncherCommandLine();

    // Before Qt starts, only --help and --version count; Qt's options are still in the list,
    // so nothing is refused yet.
    Action beforeQt(const QStringList& arguments);

    // Once Qt has taken its own options, whatever is left is a usage error.
    Action afterQt(const QStringList& arguments);

    QString helpText() const;
    static QString versionText(const QString& version);
    // The reason afterQt() refused, with a pointer to --help.
    QString usageError() const { return usageError_; }

private:
    QCommandLineParser parser_;
    QCommandLineOption help_;
    QCommandLineOption version_;
    QString usageError_;
};

} // namespace nerio
