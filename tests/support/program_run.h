// The real program run as a child process with arguments of the test's, in
// a directory of the test's; its standard output and error are kept in a
// directory of their own, so the program's directory holds only what the
// program wrote.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pvx::test {

// The two programs built from the one source: the desktop program (with its
// window, none without a display) and the server alone.
inline constexpr const char* kDesktopProgram = PALAVERIX_BINARY;
inline constexpr const char* kServerProgram = PALAVERIX_DAEMON_BINARY;

// A socket handed to the program as systemd hands a socket unit's: its
// descriptor in the test, and the name it is passed by (FileDescriptorName=).
struct PassedSocket {
  int descriptor;
  std::string name;
};

class RunningProgram {
 public:
  // Starts `binary` with `args` in `dir`: offscreen, no display, unless
  // `environment` (name, value; an empty value unsets) says otherwise.
  // `input`, when given, is all its standard input; otherwise it reads the
  // test's. `passed`, when not empty, are handed over as systemd does:
  // from descriptor 3 on, with LISTEN_PID, LISTEN_FDS and LISTEN_FDNAMES.
  RunningProgram(const std::string& dir, const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& environment = {},
                 const std::optional<std::string>& input = std::nullopt, const char* binary = kDesktopProgram,
                 const std::vector<PassedSocket>& passed = {});
  // Kills the program if it still runs.
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  int pid() const { return pid_; }
  // False once the program has ended.
  bool Running();
  // Waits until standard output holds `text`; false when the program
  // ended first or `timeoutMs` passed.
  bool WaitForOutput(const std::string& text, int timeoutMs = 30000);
  // Waits for the end: the exit code, 128 + the signal that ended it, or
  // -1 when it still ran after `timeoutMs`.
  int Wait(int timeoutMs = 10000);
  // Ends the program with SIGTERM, or with SIGKILL when it still runs
  // `graceMs` later, and waits for its end.
  void Stop(int graceMs);
  std::string Output() const;       // standard output so far
  std::string ErrorOutput() const;  // standard error so far

 private:
  void Kill();

  std::string dir_;
  std::string outputDir_;
  int pid_ = -1;
  int status_ = -1;
};

struct ProgramResult {
  int exitCode;  // as RunningProgram::Wait
  std::string out, err;
};

// Runs the program (`binary`) in `dir` until it ends (killed after `timeoutMs`).
ProgramResult RunToEnd(const std::string& dir, const std::vector<std::string>& args, int timeoutMs = 10000,
                       const char* binary = kDesktopProgram);
// The same with `input` as its whole standard input.
ProgramResult RunWithInput(const std::string& dir, const std::vector<std::string>& args, const std::string& input,
                           int timeoutMs = 30000);

// A fresh temporary directory (removed by the caller).
std::string MakeTempDir(const std::string& tag);

// A TCP port that is free on every address, chosen below the system's
// ephemeral ports so that no client connection takes it meanwhile.
int FreeLoopbackPort();

// The whole content of the file `path`; empty when it cannot be read.
std::string ReadWhole(const std::string& path);

// `iniLines` for a Palaverix.INI of the program's, with "IoThreads=" and the
// value of the environment variable PALAVERIX_TEST_IO_THREADS added when
// that is set and no line sets IoThreads already: so that one run of the
// tests can choose the socket layer's I/O threads for every server they
// start. Every test that writes the program's settings file passes its
// lines through this.
std::vector<std::string> WithTestIoThreads(std::vector<std::string> iniLines);

}  // namespace pvx::test
