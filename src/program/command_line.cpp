#include "program/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/files.h"
#include "base/secrets.h"
#include "core/settings_file.h"
#include "base/settings_keys.h"
#include "chat/state.h"

namespace pvx {

namespace {

const QString kHelp = QStringLiteral("help");
const QString kVersion = QStringLiteral("version");
const QString kWorkDir = QStringLiteral("workdir");
const QString kHeadless = QStringLiteral("headless");
const QString kCheckSettings = QStringLiteral("check-settings");
const QString kSetOperatorPassword = QStringLiteral("set-operator-password");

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
  const std::string name = arg + 1;
  const size_t equals = name.find('=');
  for (const char* option : kQtOptionsWithValue) {
    if (name == option) {
      valueFollows = true;
      return true;
    }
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
  parser.addOption(QCommandLineOption(
      kWorkDir, QStringLiteral("Use DIR as the working directory for the settings, language and log files."),
      QStringLiteral("DIR")));
  parser.addOption(QCommandLineOption(
      kHeadless, QStringLiteral("Open no window, even where there is a display; notices go to standard error.")));
  parser.addOption(QCommandLineOption(
      kCheckSettings,
      QStringLiteral("Tell the mistakes in the working directory's Palaverix.INI, one a line, and end: "
                     "exit code 0 when there are none, 1 otherwise. Nothing is started or written.")));
  parser.addOption(QCommandLineOption(
      kSetOperatorPassword,
      QStringLiteral("Read a new password for the operator's console (twice from a terminal, one line "
                     "otherwise), store its hash as OperatorPassword= in the working directory's "
                     "Palaverix.INI, changing nothing else in it, and end.")));
}

bool IsLongOption(const char* arg) { return std::strncmp(arg, "--", 2) == 0; }

// A password longer than this is refused rather than read on without end.
constexpr size_t kLongestPassword = 4096;
constexpr const char* kPasswordKey = "OperatorPassword=";

// The terminal's settings while echo is off, put back by a signal that
// ends the program meanwhile (tcsetattr may be called in a handler).
struct termios savedTerminal {};
std::atomic<bool> echoOff{false};

void RestoreTerminalAndEnd(int signal) {
  if (echoOff) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Empties a string that held a password.
void Forget(std::string& secret) {
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

enum class LineRead { kRead, kEnd, kTooLong };

// One line of standard input without its line end (LF, or CR LF).
LineRead ReadLine(std::string& line) {
  line.clear();
  int c = 0;
  while ((c = std::getchar()) != EOF && c != '\n') {
    if (line.size() == kLongestPassword) {
      while ((c = std::getchar()) != EOF && c != '\n') {
      }
      Forget(line);
      return LineRead::kTooLong;
    }
    line.push_back(char(c));
  }
  if (c == EOF && line.empty()) return LineRead::kEnd;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return LineRead::kRead;
}

// Turns the terminal's echo off, prompts on standard error and reads one
// line. The echo goes off before the prompt shows, so that nothing typed
// after the prompt is shown or dropped by the flush.
LineRead ReadHidden(const char* prompt, std::string& line) {
  struct termios quiet = savedTerminal;
  quiet.c_lflag &= ~tcflag_t(ECHO);
  quiet.c_lflag |= ECHONL;
  echoOff = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  const LineRead read = ReadLine(line);
  if (echoOff) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
  echoOff = false;
  return read;
}

// The new password, or an empty string and a message in `error`.
std::string ReadNewPassword(std::string& error) {
  std::string first;
  std::string second;
  LineRead read = LineRead::kRead;
  if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &savedTerminal) == 0) {
    constexpr int kEnding[] = {SIGINT, SIGTERM, SIGHUP};
    void (*before[3])(int) = {};
    for (int i = 0; i < 3; ++i) before[i] = std::signal(kEnding[i], RestoreTerminalAndEnd);
    read = ReadHidden("New operator's password: ", first);
    if (read == LineRead::kRead && !first.empty()) read = ReadHidden("The same again: ", second);
    for (int i = 0; i < 3; ++i) std::signal(kEnding[i], before[i]);
    if (read == LineRead::kRead && !first.empty() && !SameSecret(first, second)) {
      error = "the two passwords differ";
      Forget(first);
    }
    Forget(second);
  } else {
    read = ReadLine(first);
  }
  if (read == LineRead::kTooLong) error = "a password of more than " + std::to_string(kLongestPassword) + " bytes is refused";
  if (error.empty() && first.empty()) error = "an empty password is refused";
  if (!error.empty()) Forget(first);
  return first;
}

}  // namespace

CommandLineChoice ReadCommandLine(int argc, char** argv, const std::string& name) {
  // The arguments that start with "--" are the parser's (with the value of
  // a "--workdir" written apart from it), and so are the short names of
  // --help and --version. Qt's own options, such as "-platform offscreen",
  // are Qt's; any other "-x" is an unknown option; arguments without "-"
  // are no options at all.
  QStringList ours{QString::fromStdString(name)};
  CommandLineChoice choice;
  std::string unknownShort;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (IsLongOption(arg)) {
      ours << QString::fromLocal8Bit(arg);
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
      if (valueFollows && i + 1 < argc) ++i;
      continue;
    }
    if (unknownShort.empty()) unknownShort = arg;
  }

  QCommandLineParser parser;
  DescribeOptions(parser);
  const bool parsed = parser.parse(ours);
  if (parsed && !parser.isSet(kHelp) && !parser.isSet(kVersion) && !unknownShort.empty()) {
    choice.action = CommandLineChoice::Refused;
    choice.error = "unknown option '" + unknownShort + "'. Try '" + name + " --help'.";
    return choice;
  }
  if (!parsed) {
    choice.action = CommandLineChoice::Refused;
    const QStringList unknown = parser.unknownOptionNames();
    choice.error = unknown.isEmpty() ? parser.errorText().toLocal8Bit().toStdString()
                                     : "unknown option '--" + unknown.first().toLocal8Bit().toStdString() + "'.";
    if (!choice.error.empty() && choice.error[0] >= 'A' && choice.error[0] <= 'Z') choice.error[0] += 'a' - 'A';
    choice.error += " Try '" + name + " --help'.";
    return choice;
  }
  if (parser.isSet(kHelp)) {
    choice.action = CommandLineChoice::Help;
  } else if (parser.isSet(kVersion)) {
    choice.action = CommandLineChoice::Version;
  } else if (parser.isSet(kCheckSettings)) {
    choice.action = CommandLineChoice::CheckSettings;
  } else if (parser.isSet(kSetOperatorPassword)) {
    choice.action = CommandLineChoice::SetOperatorPassword;
  }
  if (parser.isSet(kWorkDir)) {
    choice.workDir = parser.value(kWorkDir).toLocal8Bit().toStdString();
    if (choice.workDir.empty() &&
        (choice.action == CommandLineChoice::Run || choice.action == CommandLineChoice::CheckSettings ||
         choice.action == CommandLineChoice::SetOperatorPassword)) {
      choice.action = CommandLineChoice::Refused;
      choice.error = "the working directory given with '--workdir' is empty. Try '" + name + " --help'.";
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

int SetOperatorPasswordCommand(const char* name, const std::function<void()>& seed) {
  std::string error;
  std::string password = ReadNewPassword(error);
  if (!error.empty()) {
    std::fprintf(stderr, "%s: %s; nothing was changed.\n", name, error.c_str());
    return 1;
  }
  std::string hash;
  try {
    hash = HashOperatorPassword(password);
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  Forget(password);
  const std::string where = WorkDirName().empty() ? std::string(kSettingsFileName)
                                                  : WorkDirName() + "/" + kSettingsFileName;
  const auto fail = [name, &where](const std::string& why) {
    std::fprintf(stderr, "%s: %s: %s; nothing was changed.\n", name, where.c_str(), why.c_str());
    return 1;
  };
  if (!error.empty()) return fail(error);

  // Whose the file is: a missing one becomes the directory's owner's.
  FileOwner owner;
  Status status = OwnerOf(kSettingsFileName, owner);
  if (status.error == ENOENT) {
    status = OwnerOf(".", owner);
    if (status.ok()) seed();
  }
  std::string file;
  if (status.ok()) status = ReadFile(kSettingsFileName, file);
  if (!status.ok()) return fail(status.Text());
  if (!SetSettingsValue(file, kPasswordKey, hash)) {
    return fail("the key would lie beyond the first " + std::to_string(kSettingsReadLimit) +
                " bytes, which are all the server reads");
  }
  status = ReplaceFileOwnedBy(kSettingsFileName, file, owner);
  if (!status.ok()) return fail("cannot be written (" + status.Text() + ")");
  std::printf("The operator's password is stored, as its hash, in %s. It takes effect at the server's next start.\n",
              where.c_str());
  return 0;
}

bool EnterWorkDir(const std::string& dir, std::string& error) {
  const Status status = SetWorkDir(dir);
  if (!status.ok()) error = "cannot use '" + dir + "' as the working directory: " + status.Text();
  return status.ok();
}

}  // namespace pvx
