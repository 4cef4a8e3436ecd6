// The command line, read with QCommandLineParser on a QCoreApplication of
// its own, which needs no display; see command_line.h.
#include "app/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QString>
#include <cstdio>

#include "install_layout.h"

namespace fw {

std::optional<int> HandleCommandLine(int argc, char** argv) {
  if (argc <= 1) return std::nullopt;

  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("fenwold-logo"));
  QCoreApplication::setApplicationVersion(QStringLiteral(FW_VERSION));

  QCommandLineParser parser;
  // "-platform" is one unknown option, not seven short ones.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.setApplicationDescription(QStringLiteral(
      "A full-screen 3D logo screen: four rings turning about a textured logo.\n"
      "Without options it opens the set-up dialog, in which you choose the renderer,\n"
      "the level of detail and a display mode; Proceed shows the scene in that mode\n"
      "and a click returns to the dialog."));
  // Our own options rather than addHelpOption(): that one adds --help-all,
  // which lists Qt's options, and the program takes none of them.
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help and exit."));
  const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                   QStringLiteral("Show the version and exit."));
  parser.addOption(help);
  parser.addOption(version);

  const QString name = QCoreApplication::applicationName();
  auto fail = [&](QString why) {
    if (why.endsWith(u'.')) why.chop(1);
    std::fprintf(stderr, "%s: %s (see %s --help)\n", qPrintable(name), qPrintable(why),
                 qPrintable(name));
    return 2;
  };
  if (!parser.parse(QCoreApplication::arguments())) return fail(parser.errorText());
  if (!parser.positionalArguments().isEmpty())
    return fail(QStringLiteral("unexpected argument '%1': the program takes no arguments")
                    .arg(parser.positionalArguments().first()));
  if (parser.isSet(help)) {
    std::fputs(qPrintable(parser.helpText()), stdout);
    return 0;
  }
  if (parser.isSet(version)) {
    std::printf("%s %s\nCopyright 2026 the Fenwold team. Released under the MIT licence.\n",
                qPrintable(name), qPrintable(QCoreApplication::applicationVersion()));
    return 0;
  }
  return fail(QStringLiteral("no option given"));
}

}  // namespace fw
