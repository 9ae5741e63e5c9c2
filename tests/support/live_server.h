// The real program, started for a test in a temporary working directory of
// its own on a free loopback port, and a plain TCP client to talk to it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace pvx::test {

class RunningProgram;

class LiveServer {
 public:
  // Writes `iniLines` (joined by CR LF, with "PortNumber=" and, unless
  // given, "HTMLPath=" for the shipped templates and the "IoThreads=" of
  // WithTestIoThreads added) as Palaverix.INI, starts the program and waits
  // for its listening line.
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
  int pid() const;

 private:
  int port_ = 0;
  std::string dir_;
  std::unique_ptr<RunningProgram> program_;
};

// Starts a LiveServer with `iniLines` whose resident memory shows what it
// holds: under the sanitizer it keeps at most 1 MiB of freed blocks aside
// (the quarantine, and 64 KiB more in each thread's own) and gives freed
// pages back to the system. The free port it is given may be taken
// meanwhile by another program: it tries three times.
std::unique_ptr<LiveServer> StartMeasuredServer(std::vector<std::string> iniLines);

// Connects to 127.0.0.1:port; -1 on failure.
int ConnectTo(int port);
// Sends `request` and returns all that comes back until the server closes
// (or `timeoutMs` passes: then `closed` is false).
std::string Exchange(int port, const std::string& request, int timeoutMs = 5000,
                     bool* closed = nullptr);
// Reads from `fd` until the peer ends the connection or `timeoutMs`
// passes: then `closed` is false.
std::string ReadUntilClosed(int fd, int timeoutMs, bool* closed = nullptr);
// A form POST as a browser sends it, with `headers` (whole lines) added.
std::string FormPostRequest(const std::string& path, const std::string& body, const std::string& headers = "");
// A browser-like GET or form POST; returns the whole response.
std::string HttpGet(int port, const std::string& path);
std::string HttpPost(int port, const std::string& path, const std::string& body);
// The body of the answer to a form posted to `path`, waited for up to 20 s.
std::string PostedBody(int port, const std::string& path, const std::string& body);
// The chat page a visitor gets for `text` sent to everyone (empty: he only
// looks), as the chat page's form posts it.
std::string Say(int port, const std::string& id, const std::string& text);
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
// Connects from `source` to `target`:port (both IPv4 addresses; no source
// address taken with an empty `source`), with a receive buffer of
// `receiveWindow` bytes unless it is 0; -1, errno kept, on failure.
int ConnectBetween(const std::string& source, const std::string& target, int port, int receiveWindow = 0);

// ---- A slow reader -------------------------------------------------------------

// What a slow reader got: the bytes, and whether the server ended the
// connection in an orderly way (end of stream) rather than with a reset.
struct SlowRead {
  std::string bytes;
  bool orderlyEnd = false;
};

// A client with a small receive window (2 KiB): connects to 127.0.0.1:port,
// sends `request`, waits `wait` before reading, then reads until the server
// ends the connection (for a minute at the most), counting in `progress`
// what it has read.
SlowRead ReadSlowly(int port, const std::string& request, std::chrono::milliseconds wait,
                    std::atomic<size_t>* progress = nullptr);

// ---- The pages ---------------------------------------------------------------

// The visitor's UniqueID in a page; empty when it has none.
std::string UniqueIdIn(const std::string& page);
// Whether `page` is a chat page (it lists the forum's participants).
bool IsChatPage(const std::string& page);
// How often `what` stands in `text`, without overlaps.
size_t Count(const std::string& text, const std::string& what);

// The resident memory of process `pid` in KiB (VmRSS); -1 when unknown.
long ResidentKiB(int pid);
// Lines of the CSV file `path` that Python's csv module does not read as
// exactly `fields` fields (the file is read as single-byte text), a refused
// message's line of the transaction log (its second field "REFUSED") as
// exactly 6; -1 when the check could not run. `lines` gets the number of
// lines read.
int CsvLinesWithout(const std::string& path, int fields, int* lines = nullptr);

}  // namespace pvx::test
