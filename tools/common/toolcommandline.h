#pragma once

// How the emulators and the benchmarks end a command line they cannot use:
// one line on stderr and status 2, before anything is set up.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace toolcommandline {

// "<program>: <message> (--help shows the usage)" on stderr, then the end with status 2.
[[noreturn]] inline void refuse(const QString& program, QString message)
{
    if (message.endsWith(QLatin1Char('.'))) // the parser's own texts end with one
        message.chop(1);
    std::fprintf(stderr, "%s: %s (--help shows the usage)\n", qPrintable(program), qPrintable(message));
    std::exit(2);
}

// The same, named after the application.
[[noreturn]] inline void refuse(const QString& message)
{
    refuse(QCoreApplication::applicationName(), message);
}

// The application's arguments: --help and --help-all print the usage and end
// with status 0; an unknown option, a missing value or any argument besides
// the options is refused (process() alone would end with status 1 and the usage).
inline void parse(QCommandLineParser& parser, const QCoreApplication& app)
{
    if (!parser.parse(app.arguments()))
        refuse(parser.errorText());
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        refuse(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));
}

} // namespace toolcommandline
