// The program's command line: the few options it understands, read with
// QCommandLineParser before anything else happens. "-h", "-?" and "-v" are
// short for "--help" and "--version"; Qt's own options ("-platform
// offscreen", "-style fusion") and their values are left to Qt; any other
// argument that starts with "-" is refused. Arguments that do not start
// with "-" are no options and appear only in the diagnostics.
#pragma once

#include <string>

namespace pvx {

struct CommandLineChoice {
  enum Action {
    Run,      // start the server
    Help,     // print the usage and end (exit 0)
    Version,  // print "Palaverix <version>" and end (exit 0)
    CheckSettings,  // tell the settings file's mistakes and end (exit 0 or 1)
    Refused,  // `error` says why; end with exit 2
  };
  Action action = Run;
  std::string workDir;  // --workdir DIR; empty: the current directory
  bool headless = false;
  std::string error;  // one line, for Refused
};

// Reads argv[1..argc-1]. Needs no QCoreApplication.
CommandLineChoice ReadCommandLine(int argc, char** argv);

// The usage text for --help, ending in a line end.
std::string UsageText();

// Makes `dir` the working directory of the server's files (SetWorkDir);
// false, with a one-line `error`, when it is missing, no directory, or not
// readable, writable and searchable.
bool EnterWorkDir(const std::string& dir, std::string& error);

}  // namespace pvx
