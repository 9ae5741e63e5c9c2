// The program around the server, in two shapes built from this one run: the
// desktop program `palaverix` (its window, or none without a display) and
// the server alone, `palaverixd`, which links nothing of Qt Gui or Widgets.
// Both read the same command line, print the same lines and end with the
// same exit codes; only what shows the server differs (a ProgramFront).
#pragma once

#include <QCoreApplication>
#include <functional>
#include <memory>
#include <string>

#include "program/command_line.h"
#include "qt/qt_host.h"
#include "qt/qt_server.h"

namespace pvx {

// The exit codes besides 0, 1 (the server could not start) and 2 (an
// unknown option or an unusable --workdir), as the manual page lists them.
// The service's unit does not restart the program after this one.
inline constexpr int kExitCannotListen = 3;  // the port or address cannot be used
inline constexpr int kExitNoTemplates = 4;   // the template directory cannot serve the pages

// What a program puts around the running server. Left as they are, its
// parts are those of the server alone: a core application, notices on
// standard error, nothing shown.
class ProgramFront {
 public:
  virtual ~ProgramFront() = default;
  // The application object for a run (not for --help and the like).
  virtual std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv, const CommandLineChoice& choice);
  // The engine's host; it outlives the server.
  virtual QtHost& host() = 0;
  // The server is made and not yet started; `restart` is "&Restart Server".
  virtual void Build(QtServer& server, const std::function<void()>& restart);
  // A failure that ends the program, told before it ends.
  virtual void FatalNotice(const std::string& text);
  // The server listens and the console is open.
  virtual void Show() {}
  // The server is about to end: what shows it goes first.
  virtual void Close() {}
};

// Runs the program named `name` ("palaverix", "palaverixd": its usage line
// and its messages on standard error say so) until it ends; returns its
// exit code.
int RunProgram(int argc, char** argv, const char* name, ProgramFront& front);

// The server alone: RunProgram with a plain QtHost and nothing else.
int RunServerProgram(int argc, char** argv);

}  // namespace pvx
