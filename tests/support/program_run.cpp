/*
 * Runs a program as a child process whose standard output and error go to files, and lets a test
 * wait for it, stop it and read what it wrote. With files instead of pipes the child cannot block
 * on a full pipe, and its output can be read again and again until the RunningProgram is
 * destroyed. The methods share pid_ and status_: a status_ below zero means the child's end has
 * not been collected yet, and afterwards it is neither signalled nor waited for again. The other
 * functions provide temporary directories, free ports, file contents and ini lines.
 */
#include "support/program_run.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace pvx::test {

// The constructor does not wait for the program to start. Whatever fails in the child before execv
// takes over ends it with code 127, which Wait then returns. A relative `binary` is looked up from
// `dir`, because the child changes directory first.
RunningProgram::RunningProgram(const std::string& dir, const std::vector<std::string>& args,
                               const std::vector<std::pair<std::string, std::string>>& environment,
                               const std::optional<std::string>& input, const char* binary,
                               const std::vector<PassedSocket>& passed)
    : dir_(dir) {
  std::vector<std::string> argv{binary};
  argv.insert(argv.end(), args.begin(), args.end());
  outputDir_ = MakeTempDir("output");
  const std::string out = outputDir_ + "/stdout.txt";
  const std::string err = outputDir_ + "/stderr.txt";
  const std::string in = outputDir_ + "/stdin.txt";
  // The temporary stream is closed at the end of this statement, so the input is complete before
  // the fork.
  if (input) std::ofstream(in, std::ios::binary) << *input;
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // _exit, not exit: the child must not run the test process's exit handlers or flush its copied
    // buffers.
    if (::chdir(dir_.c_str()) != 0) ::_exit(127);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0) ::_exit(127);
    ::dup2(o, 1);
    ::dup2(e, 2);
    if (input) {
      const int i = ::open(in.c_str(), O_RDONLY);
      if (i < 0) ::_exit(127);
      ::dup2(i, 0);
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 0);
    // Comes after the defaults above, so a test can override them. An empty value removes the
    // variable.
    for (const auto& [name, value] : environment) {
      if (value.empty()) ::unsetenv(name.c_str());
      else ::setenv(name.c_str(), value.c_str(), 1);
    }
    if (!passed.empty()) {
      // Out of the way first, since a descriptor to pass may sit where
      // another one goes.
      std::vector<int> high;
      std::string names;
      for (const PassedSocket& socket : passed) {
        // The copies from 100 up close themselves on exec; those made by dup2 below do not, so the
        // program sees each socket only at its final number.
        high.push_back(::fcntl(socket.descriptor, F_DUPFD_CLOEXEC, 100));
        names += (names.empty() ? "" : ":") + socket.name;
      }
      // The sockets go to 3 and up, as in systemd's socket activation: two named "a" and "b"
      // arrive as 3 and 4 with the names "a:b". LISTEN_PID can be set here because execv keeps the
      // process id.
      for (size_t i = 0; i < high.size(); ++i) {
        if (high[i] < 0 || ::dup2(high[i], 3 + int(i)) < 0) ::_exit(127);
      }
      ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
      ::setenv("LISTEN_FDS", std::to_string(passed.size()).c_str(), 1);
      ::setenv("LISTEN_FDNAMES", names.c_str(), 1);
    }
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execv(binary, raw.data());
    ::_exit(127);
  }
}

// The child is killed and collected first, so its error file no longer grows when it is read, and
// the files are removed last.
RunningProgram::~RunningProgram() {
  Kill();
  // In the ThreadSanitizer build a report of the program's fails the test
  // that ran it, whatever the test checked: the program may have gone on
  // (or been stopped) without the test seeing its exit code.
  const std::string errors = ErrorOutput();
  if (errors.find("ThreadSanitizer") != std::string::npos) {
    ADD_FAILURE() << "the program reported a ThreadSanitizer finding:\n" << errors;
  }
  std::error_code ec;
  std::filesystem::remove_all(outputDir_, ec);
}

void RunningProgram::Kill() {
  // The check of pid_ matters, since kill with 0 or -1 would signal whole groups of processes. The
  // waitpid below has no time limit, as SIGKILL cannot be caught or ignored.
  if (pid_ > 0 && status_ < 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = status;
  }
}

bool RunningProgram::Running() {
  if (status_ >= 0) return false;
  int status = 0;
  // This also collects the child, which can be done only once, so the status is kept for Wait and
  // Kill.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = status;
    return false;
  }
  return true;
}

bool RunningProgram::WaitForOutput(const std::string& text, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Output().find(text) != std::string::npos) return true;
    // Looks once more, because the text may have been written between the read above and the
    // program's end.
    if (!Running()) return Output().find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int RunningProgram::Wait(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Running()) {
    // The program keeps running after a timeout; ending it is left to Stop, Kill or the
    // destructor.
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  // The shell's way of putting it: a program ended by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return -1;
}

void RunningProgram::Stop(int graceMs) {
  if (!Running()) return;
  ::kill(pid_, SIGTERM);
  // The result is not needed: Kill does nothing if the program ended within `graceMs`.
  Wait(graceMs);
  Kill();
}

std::string RunningProgram::Output() const { return ReadWhole(outputDir_ + "/stdout.txt"); }
std::string RunningProgram::ErrorOutput() const { return ReadWhole(outputDir_ + "/stderr.txt"); }

ProgramResult RunToEnd(const std::string& dir, const std::vector<std::string>& args, int timeoutMs,
                       const char* binary) {
  RunningProgram program(dir, args, {}, std::nullopt, binary);
  const int code = program.Wait(timeoutMs);
  // The files are read before `program` is destroyed and removes them. After a timeout the code is
  // -1, the output is what came so far, and the destructor kills the program.
  return {code, program.Output(), program.ErrorOutput()};
}

ProgramResult RunWithInput(const std::string& dir, const std::vector<std::string>& args, const std::string& input,
                           int timeoutMs) {
  RunningProgram program(dir, args, {}, input);
  const int code = program.Wait(timeoutMs);
  return {code, program.Output(), program.ErrorOutput()};
}

std::string MakeTempDir(const std::string& tag) {
  std::string pattern = "/tmp/palaverix-" + tag + "-XXXXXX";
  // mkdtemp writes the chosen name over the X's in `pattern` itself. Removing the directory is up
  // to the caller.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

int FreeLoopbackPort() {
  // Below the system's range of ephemeral ports, so that no client socket of
  // a test running beside this one takes the port between this probe and
  // the server's own bind; free on every address, as the server binds.
  int ephemeralLow = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> ephemeralLow;
  const int low = 10000;
  // A range that starts too low, or could not be read, falls back to 32768. A start of 32768 gives
  // ports 10000 to 32767.
  const int high = ephemeralLow > low + 1000 ? ephemeralLow : 32768;
  // The process id is mixed in so that test processes running side by side pick different ports.
  static std::mt19937 pick(std::random_device{}() ^ unsigned(::getpid()));
  std::uniform_int_distribution<int> port(low, high - 1);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int candidate = port(pick);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(uint16_t(candidate));
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (free) return candidate;
  }
  throw std::runtime_error("no free TCP port below the ephemeral range");
}

// A missing file reads as empty, which WaitForOutput needs while the child has not created its
// output file yet.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> WithTestIoThreads(std::vector<std::string> iniLines) {
  const char* value = std::getenv("PALAVERIX_TEST_IO_THREADS");
  if (!value || !*value) return iniLines;
  for (const std::string& line : iniLines) {
    // A line that holds the name anywhere counts, so a test's own setting wins over the
    // environment.
    if (line.find("IoThreads=") != std::string::npos) return iniLines;
  }
  iniLines.push_back(std::string("IoThreads=") + value);
  return iniLines;
}

}  // namespace pvx::test
