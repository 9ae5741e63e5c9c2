/*
 * Sorts the program's arguments before the parser sees them and turns the outcome into one
 * CommandLineChoice. ReadCommandLine walks argv once: long options go into a list of their own,
 * Qt's single-dash options are passed over, and the first other one is remembered. Only that list
 * is parsed, and the result is an action or a refusal with its message. UsageText sets up its
 * parser through the same DescribeOptions, so help and accepted options agree. EnterWorkDir stands
 * apart and hands a directory to SetWorkDir.
 */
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
const QString kCheckSettings = QStringLiteral("check-settings");

// Qt's own options, which QApplication takes out of the arguments: those
// that take a value (given apart or after "="), and those that do not.
constexpr const char* kQtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "session", "display", "geometry", "style", "stylesheet", "qmljsdebugger",
    "dialogs", "fontengine"};
constexpr const char* kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// For an argument of a single "-": whether it is Qt's, and whether its
// value is the next argument.
bool IsQtOption(const char* arg, bool& valueFollows) {
  // Skips one dash, so the argument must start with "-". A lone "-" gives an empty name, which
  // matches nothing, and the caller counts it as unknown.
  const std::string name = arg + 1;
  const size_t equals = name.find('=');
  for (const char* option : kQtOptionsWithValue) {
    if (name == option) {
      valueFollows = true;
      return true;
    }
    // The whole part before "=" has to match: in "-platformtheme=x" it is 13 characters long and
    // does not pass for "platform".
    if (equals != std::string::npos && name.compare(0, equals, option) == 0) {
      valueFollows = false;
      return true;
    }
  }
  valueFollows = false;
  for (const char* flag : kQtFlags) {
    if (name == flag) return true;
  }
  return false;
}

void DescribeOptions(QCommandLineParser& parser) {
  parser.setApplicationDescription(
      QStringLiteral("Palaverix %1, a chat server for the World Wide Web.\n"
                     "The settings file Palaverix.INI, the language file Palaverix.LNG and the\n"
                     "logs lie in the working directory. SIGTERM and SIGINT end the server.\n"
                     "Exit code 3: the port or address of the settings cannot be used.")
          .arg(QString::fromLatin1(kServerVersion)));
  // The short names are shown here; ReadCommandLine hands them over as the
  // long ones.
  parser.addOption(QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("?"), kHelp},
                                      QStringLiteral("Show this help and end.")));
  parser.addOption(
      QCommandLineOption(QStringList{QStringLiteral("v"), kVersion}, QStringLiteral("Show the version and end.")));
  // The value name DIR is what makes the parser expect a value; without it "--workdir" would be a
  // plain switch.
  parser.addOption(QCommandLineOption(
      kWorkDir, QStringLiteral("Use DIR as the working directory for the settings, language and log files."),
      QStringLiteral("DIR")));
  parser.addOption(QCommandLineOption(
      kHeadless, QStringLiteral("Open no window, even where there is a display; notices go to standard error.")));
  parser.addOption(QCommandLineOption(
      kCheckSettings,
      QStringLiteral("Tell the mistakes in the working directory's Palaverix.INI, one a line, and end: "
                     "exit code 0 when there are none, 1 otherwise. Nothing is started or written.")));
}

bool IsLongOption(const char* arg) { return std::strncmp(arg, "--", 2) == 0; }

}  // namespace

CommandLineChoice ReadCommandLine(int argc, char** argv) {
  // The arguments that start with "--" are the parser's (with the value of
  // a "--workdir" written apart from it), and so are the short names of
  // --help and --version. Qt's own options, such as "-platform offscreen",
  // are Qt's; any other "-x" is an unknown option; arguments without "-"
  // are no options at all.
  QStringList ours{QStringLiteral("palaverix")};
  CommandLineChoice choice;
  std::string unknownShort;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (IsLongOption(arg)) {
      ours << QString::fromLocal8Bit(arg);
      // The directory travels with its option: left to the next pass, "srv" in "--workdir srv"
      // would be dropped as no option. When "--workdir" comes last it goes alone, and the parse
      // fails for want of a value.
      if (std::strcmp(arg, "--workdir") == 0 && i + 1 < argc) ours << QString::fromLocal8Bit(argv[++i]);
      continue;
    }
    if (arg[0] != '-') continue;
    if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "-?") == 0) {
      ours << QStringLiteral("--help");
      continue;
    }
    if (std::strcmp(arg, "-v") == 0) {
      ours << QStringLiteral("--version");
      continue;
    }
    bool valueFollows = false;
    if (IsQtOption(arg, valueFollows)) {
      // The value is stepped over unseen, since one such as "-5+10" after "-geometry" would
      // otherwise count as an unknown option.
      if (valueFollows && i + 1 < argc) ++i;
      continue;
    }
    if (unknownShort.empty()) unknownShort = arg;
  }

  QCommandLineParser parser;
  DescribeOptions(parser);
  const bool parsed = parser.parse(ours);
  // Help and version win over an unknown short option, so "-x --help" shows the help. A failed
  // parse is not excused that way: "--bogus --help" is refused below.
  if (parsed && !parser.isSet(kHelp) && !parser.isSet(kVersion) && !unknownShort.empty()) {
    choice.action = CommandLineChoice::Refused;
    choice.error = "unknown option '" + unknownShort + "'. Try 'palaverix --help'.";
    return choice;
  }
  if (!parsed) {
    choice.action = CommandLineChoice::Refused;
    const QStringList unknown = parser.unknownOptionNames();
    choice.error = unknown.isEmpty() ? parser.errorText().toLocal8Bit().toStdString()
                                     : "unknown option '--" + unknown.first().toLocal8Bit().toStdString() + "'.";
    // The messages written here start in lower case, so a capital A to Z that opens Qt's text is
    // lowered, 'M' to 'm'; other bytes stay.
    if (!choice.error.empty() && choice.error[0] >= 'A' && choice.error[0] <= 'Z') choice.error[0] += 'a' - 'A';
    choice.error += " Try 'palaverix --help'.";
    return choice;
  }
  // The first match wins, so "--check-settings --version" shows the version; with none of the
  // three the action stays Run.
  if (parser.isSet(kHelp)) {
    choice.action = CommandLineChoice::Help;
  } else if (parser.isSet(kVersion)) {
    choice.action = CommandLineChoice::Version;
  } else if (parser.isSet(kCheckSettings)) {
    choice.action = CommandLineChoice::CheckSettings;
  }
  if (parser.isSet(kWorkDir)) {
    choice.workDir = parser.value(kWorkDir).toLocal8Bit().toStdString();
    // An empty workDir stands for the current directory, so "--workdir=" must not pass for an
    // option that was not given. Help and Version need no directory and go ahead.
    if (choice.workDir.empty() &&
        (choice.action == CommandLineChoice::Run || choice.action == CommandLineChoice::CheckSettings)) {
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
  // The error is written on failure alone; on success it keeps what it held.
  if (!status.ok()) error = "cannot use '" + dir + "' as the working directory: " + status.Text();
  return status.ok();
}

}  // namespace pvx
