/*
 * Declares the two switches, lets Qt process the arguments and copies the outcome into plain
 * flags.
 */
#include "command_line_options.h"

#include <QCoreApplication>

CCommandLineOptions::CCommandLineOptions()
{
    // Makes -hide one long option; Qt's default would read it as the short options h, i, d and e.
    setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    setApplicationDescription(QCoreApplication::translate("Strings::Shared", "Zorvane", "Zorvane application name"));
    addHelpOption();
}

void CCommandLineOptions::parse(const QCoreApplication& app) { parse(app.arguments()); }

void CCommandLineOptions::parse(const QStringList& arguments)
{
    const QCommandLineOption hide(QStringLiteral("hide"));
    const QCommandLineOption test(QStringLiteral("zvtest"));
    addOption(hide);
    addOption(test);
    process(arguments);
    hide_ = isSet(hide);
    test_ = isSet(test);
}
