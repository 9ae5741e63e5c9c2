#include "admin/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>
#include <cstring>

#include "server/files.h"
#include "server/state.h"

namespace pvx {

namespace {

const QString kHelp = QStringLiteral("help");
const QString kVersion = QStringLiteral("version");
const QString kWorkDir = QStringLiteral("workdir");
const QString kHeadless = QStringLiteral("headless");

void DescribeOptions(QCommandLineParser& parser) {
  parser.setApplicationDescription(
      QStringLiteral("Palaverix %1, a chat server for the World Wide Web.\n"
                     "The settings file Palaverix.INI, the language file Palaverix.LNG and the\n"
                     "logs lie in the working directory. SIGTERM and SIGINT end the server.")
          .arg(QString::fromLatin1(kServerVersion)));
  parser.addOption(QCommandLineOption(kHelp, QStringLiteral("Show this help and end.")));
  parser.addOption(QCommandLineOption(kVersion, QStringLiteral("Show the version and end.")));
  parser.addOption(QCommandLineOption(
      kWorkDir, QStringLiteral("Use DIR as the working directory for the settings, language and log files."),
      QStringLiteral("DIR")));
  parser.addOption(QCommandLineOption(
      kHeadless, QStringLiteral("Open no window, even where there is a display; notices go to standard error.")));
}

bool IsOption(const char* arg) { return std::strncmp(arg, "--", 2) == 0; }

}  // namespace

CommandLineChoice ReadCommandLine(int argc, char** argv) {
  // Only the arguments that start with "--" are the parser's (with the
  // value of a "--workdir" written apart from it): others, such as Qt's own
  // "-platform offscreen", are not ours to refuse.
  QStringList ours{QStringLiteral("palaverix")};
  for (int i = 1; i < argc; ++i) {
    if (!IsOption(argv[i])) continue;
    ours << QString::fromLocal8Bit(argv[i]);
    if (std::strcmp(argv[i], "--workdir") == 0 && i + 1 < argc) ours << QString::fromLocal8Bit(argv[++i]);
  }

  QCommandLineParser parser;
  DescribeOptions(parser);
  CommandLineChoice choice;
  if (!parser.parse(ours)) {
    choice.action = CommandLineChoice::Refused;
    const QStringList unknown = parser.unknownOptionNames();
    choice.error = unknown.isEmpty() ? parser.errorText().toLocal8Bit().toStdString()
                                     : "unknown option '--" + unknown.first().toLocal8Bit().toStdString() + "'.";
    if (!choice.error.empty() && choice.error[0] >= 'A' && choice.error[0] <= 'Z') choice.error[0] += 'a' - 'A';
    choice.error += " Try 'palaverix --help'.";
    return choice;
  }
  if (parser.isSet(kHelp)) {
    choice.action = CommandLineChoice::Help;
  } else if (parser.isSet(kVersion)) {
    choice.action = CommandLineChoice::Version;
  }
  if (parser.isSet(kWorkDir)) {
    choice.workDir = parser.value(kWorkDir).toLocal8Bit().toStdString();
    if (choice.workDir.empty() && choice.action == CommandLineChoice::Run) {
      choice.action = CommandLineChoice::Refused;
      choice.error = "the working directory given with '--workdir' is empty. Try 'palaverix --help'.";
    }
  }
  choice.headless = parser.isSet(kHeadless);
  return choice;
}

std::string UsageText() {
  QCommandLineParser parser;
  DescribeOptions(parser);
  return parser.helpText().toLocal8Bit().toStdString();
}

bool EnterWorkDir(const std::string& dir, std::string& error) {
  const FileStatus status = SetWorkDir(dir);
  if (!status.ok()) error = "cannot use '" + dir + "' as the working directory: " + status.Text();
  return status.ok();
}

}  // namespace pvx
