/*
 * Reads the launcher's arguments in two passes over one parser: beforeQt() looks only for help and
 * version, and afterQt() checks what Qt has left and builds the error text. Nothing here prints or
 * exits; the caller acts on the returned Action.
 */
#include "LauncherCommandLine.h"

namespace nerio {
namespace {

constexpr char program[] = "nerio-admin-launcher";

} // namespace

LauncherCommandLine::LauncherCommandLine()
    : help_({QStringLiteral("h"), QStringLiteral("help")},
            QStringLiteral("Show this help and exit."))
    , version_({QStringLiteral("v"), QStringLiteral("version")},
               QStringLiteral("Show the version and exit.")) {
    // Qt's own options are single-dash words; read them as words, not as bundles of letters.
    parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser_.setApplicationDescription(
        QStringLiteral("Keeps the Nerio Admin server running for this user and shows its state "
                       "in the tray.\nOne launcher runs per user; nerio-admin-ctl controls it."));
    // Ordinary options, so that parse() merely records them and the caller decides what to print.
    parser_.addOption(help_);
    parser_.addOption(version_);
}

LauncherCommandLine::Action LauncherCommandLine::beforeQt(const QStringList& arguments) {
    // The result is ignored on purpose: Qt's own options are unknown to this parser and make it
    // report failure. Help wins when both options are given.
    parser_.parse(arguments);
    if (parser_.isSet(help_))
        return Action::showHelp;
    if (parser_.isSet(version_))
        return Action::showVersion;
    return Action::run;
}

LauncherCommandLine::Action LauncherCommandLine::afterQt(const QStringList& arguments) {
    // Needs the list from QCoreApplication::arguments(), from which Qt has removed its own
    // options; with the raw argv, "-platform" would be refused.
    if (!parser_.parse(arguments))
        usageError_ = parser_.errorText();
    else if (!parser_.positionalArguments().isEmpty())
        usageError_ = QStringLiteral("unexpected argument '%1'.")
                          .arg(parser_.positionalArguments().constFirst());
    else
        return beforeQt(arguments);
    // Both values are filled in by one arg() call, so a "%1" typed by the user inside the reason
    // is not replaced in turn.
    usageError_ = QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n")
                      .arg(QLatin1String(program), usageError_);
    return Action::reject;
}

QString LauncherCommandLine::helpText() const {
    // Without an application object the parser cannot know the program's name.
    return parser_.helpText().replace(QStringLiteral("<executable_name>"), QLatin1String(program));
}

QString LauncherCommandLine::versionText(const QString& version) {
    return QStringLiteral("%1 %2\n").arg(QLatin1String(program), version);
}

} // namespace nerio
