// The program's command line: the few options it understands, read with
// QCommandLineParser before anything else happens. "-h", "-?" and "-v" are
// short for "--help" and "--version"; Qt's own options ("-platform
// offscreen", "-style fusion") and their values are left to Qt; any other
// argument that starts with "-" is refused. Arguments that do not start
// with "-" are no options and appear only in the diagnostics.
#pragma once

#include <functional>
#include <string>

namespace pvx {

struct CommandLineChoice {
  enum Action {
    Run,      // start the server
    Help,     // print the usage and end (exit 0)
    Version,  // print "Palaverix <version>" and end (exit 0)
    CheckSettings,  // tell the settings file's mistakes and end (exit 0 or 1)
    SetOperatorPassword,  // store a new operator's password's hash and end (exit 0 or 1)
    Refused,  // `error` says why; end with exit 2
  };
  Action action = Run;
  std::string workDir;  // --workdir DIR; empty: the current directory
  bool headless = false;
  std::string error;  // one line, for Refused
};

// Reads argv[1..argc-1] for the program `name`, which an error's pointer to
// --help names. Needs no QCoreApplication.
CommandLineChoice ReadCommandLine(int argc, char** argv, const std::string& name);

// The usage text for --help, ending in a line end.
std::string UsageText();

// Makes `dir` the working directory of the server's files (SetWorkDir);
// false, with a one-line `error`, when it is missing, no directory, or not
// readable, writable and searchable.
bool EnterWorkDir(const std::string& dir, std::string& error);

// --set-operator-password, in the working directory: reads a new password
// from standard input (twice, without echo, from a terminal, prompting on
// standard error; one line otherwise), and stores its hash as
// "OperatorPassword=" in the settings file, every other byte of the file
// kept (SetSettingsValue). A missing file is first made as the server's
// first start makes it (`seed`), owned, as a changed file stays, by whom
// it was: a root's run on a service's files keeps them the service's.
// Nothing secret is printed. Returns the exit code: 0 stored, 1 refused or
// failed (the file then as it was), with a message on standard error that
// starts with the program's `name`.
int SetOperatorPasswordCommand(const char* name, const std::function<void()>& seed);

}  // namespace pvx
