// The real program, started for a test in a temporary working directory of
// its own on a free loopback port, and a plain TCP client to talk to it.
#pragma once

#include <string>
#include <vector>

namespace pvx::test {

class LiveServer {
 public:
  // Writes `iniLines` (joined by CR LF, with "PortNumber=" and, unless
  // given, "HTMLPath=" for the shipped templates added) as Palaverix.INI,
  // starts the program and waits for its listening line.
  explicit LiveServer(std::vector<std::string> iniLines = {});
  ~LiveServer();
  LiveServer(const LiveServer&) = delete;
  LiveServer& operator=(const LiveServer&) = delete;

  int port() const { return port_; }
  const std::string& dir() const { return dir_; }
  bool running();
  // What the program wrote to standard error so far.
  std::string ErrorOutput() const;
  // What it wrote to standard output so far (its listening line first).
  std::string Output() const;
  int pid() const { return pid_; }

 private:
  int port_ = 0;
  int pid_ = -1;
  std::string dir_;
};

// Connects to 127.0.0.1:port; -1 on failure.
int ConnectTo(int port);
// Sends `request` and returns all that comes back until the server closes
// (or `timeoutMs` passes: then `closed` is false).
std::string Exchange(int port, const std::string& request, int timeoutMs = 5000,
                     bool* closed = nullptr);
// A browser-like GET or form POST; returns the whole response.
std::string HttpGet(int port, const std::string& path);
std::string HttpPost(int port, const std::string& path, const std::string& body);
// The body of a response (after the blank line).
std::string BodyOf(const std::string& response);

// Percent-encodes a form value as browsers do (space as "+").
std::string FormEncode(const std::string& value);

// ---- Clients from other loopback addresses --------------------------------

// Connects to 127.0.0.1:port from the loopback address `from` (such as
// "127.0.0.2"), so that tests can play visitors of different addresses;
// -1 on failure.
int ConnectFrom(const std::string& from, int port);
// Exchange, from the loopback address `from`.
std::string ExchangeFrom(const std::string& from, int port, const std::string& request,
                         int timeoutMs = 5000, bool* closed = nullptr);
// A form POST as HttpPost sends it, from `from`.
std::string HttpPostFrom(const std::string& from, int port, const std::string& path,
                         const std::string& body, int timeoutMs = 5000, bool* closed = nullptr);
// The resident memory of process `pid` in KiB (VmRSS); -1 when unknown.
long ResidentKiB(int pid);
// Lines of the CSV file `path` that Python's csv module does not read as
// exactly `fields` fields (the file is read as single-byte text); -1 when
// the check could not run. `lines` gets the number of lines read.
int CsvLinesWithout(const std::string& path, int fields, int* lines = nullptr);

}  // namespace pvx::test
