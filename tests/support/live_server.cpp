/*
 * Runs the real server as a child process in a temporary directory and talks to it over plain TCP
 * sockets. LiveServer writes the ini file, starts a RunningProgram and leaves its constructor only
 * once the listening line has been printed; its port then goes into the client functions. These
 * all get their connection from ConnectBetween and their answer from ReadToEnd. The requests built
 * here are HTTP/1.0, so a response ends where the connection ends, not after a parsed length. The
 * last functions pick things out of pages, read memory use from /proc and check CSV files.
 */
#include "support/live_server.h"

#include "support/program_run.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace pvx::test {

namespace {

// The count is cut to the length of `s`, so a line shorter than the prefix is just unequal: "HTML"
// does not start with "HTMLPath=".
bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// How a read ended. kTimedOut also stands for a failed poll, and kReset for any error of recv.
enum class ReadEnd { kTimedOut, kClosed, kReset };

// Reads from `fd` until the peer ends the connection or `timeoutMs` passes,
// keeping in `progress` the number of bytes read so far.
std::string ReadToEnd(int fd, int timeoutMs, ReadEnd* end, std::atomic<size_t>* progress = nullptr) {
  *end = ReadEnd::kTimedOut;
  std::string reply;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[65536];
  for (;;) {
    // Worked out anew in each round, so a peer that sends a byte now and then cannot stretch the
    // whole read beyond `timeoutMs`.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(left)) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // 0 is the peer's orderly end of stream, a negative number an error. What was read before
    // either is still returned.
    if (n <= 0) {
      *end = n == 0 ? ReadEnd::kClosed : ReadEnd::kReset;
      break;
    }
    reply.append(buf, size_t(n));
    // The total so far, not the size of this piece; it is atomic so that another thread can watch
    // it while the read goes on.
    if (progress) progress->store(reply.size());
  }
  return reply;
}

// send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
// connection into an error instead of a SIGPIPE that would end the test process. An error just
// stops the sending, and the caller still reads whatever answer has come.
void SendAll(int fd, const std::string& request) {
  size_t off = 0;
  while (off < request.size()) {
    const ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += size_t(n);
  }
}

// Sends `request` on `fd` (closed afterwards; -1 for none) and returns what
// comes back.
std::string ExchangeOn(int fd, const std::string& request, int timeoutMs, bool* closed) {
  // Set before the check of `fd`, so a failed connect gives an empty reply and `closed` false, as
  // a silent server would.
  if (closed) *closed = false;
  if (fd < 0) return {};
  SendAll(fd, request);
  const std::string reply = ReadUntilClosed(fd, timeoutMs, closed);
  ::close(fd);
  return reply;
}

}  // namespace

LiveServer::LiveServer(std::vector<std::string> iniLines) {
  dir_ = MakeTempDir("test");
  bool hasPath = false;
  for (const std::string& line : iniLines) hasPath = hasPath || StartsWith(line, "HTMLPath=");
  if (!hasPath) iniLines.push_back(std::string("HTMLPath=") + PALAVERIX_TEMPLATES + "\\");
  iniLines = WithTestIoThreads(std::move(iniLines));
  // Another test's server may still take the chosen port first: then the
  // start is tried again on another one.
  for (int attempt = 1;; ++attempt) {
    port_ = FreeLoopbackPort();
    {
      // The inner block closes the stream, so the whole file is on disk before the program starts
      // and reads it. Truncating drops the ini file of an earlier attempt with its old port.
      std::ofstream ini(dir_ + "/Palaverix.INI", std::ios::binary | std::ios::trunc);
      for (const std::string& line : iniLines) ini << line << "\r\n";
      ini << "PortNumber=" << port_ << "\r\n";
    }
    program_ = std::make_unique<RunningProgram>(dir_, std::vector<std::string>{});
    // The program says when its listener is open.
    if (program_->WaitForOutput(" listening on http://", 30000)) return;
    const std::string error = ErrorOutput();
    // Only a taken port is worth another attempt. Any other error, or the third failure, throws
    // with the program's error text; program_ is then destroyed as a member, which kills the
    // child.
    if (attempt == 3 || error.find("already in use") == std::string::npos) {
      throw std::runtime_error("the server did not start listening: " + error);
    }
    program_->Stop(2000);
  }
}

LiveServer::~LiveServer() {
  // The program gets 2 seconds to end by itself and is gone before its working directory is
  // removed. The error code overload keeps a failed removal from throwing out of the destructor.
  if (program_) program_->Stop(2000);
  program_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

bool LiveServer::running() { return program_ && program_->Running(); }

int LiveServer::pid() const { return program_ ? program_->pid() : -1; }

std::string LiveServer::Output() const { return program_ ? program_->Output() : std::string(); }

std::string LiveServer::ErrorOutput() const { return program_ ? program_->ErrorOutput() : std::string(); }

// The options are set in the test process itself and reach the child through fork; RunningProgram
// sets its own ASAN_OPTIONS only where none exist, so these win. They also stay for programs
// started later in this process.
std::unique_ptr<LiveServer> StartMeasuredServer(std::vector<std::string> iniLines) {
  ::setenv("ASAN_OPTIONS",
           "detect_leaks=0:quarantine_size_mb=1:thread_local_quarantine_size_kb=64:"
           "allocator_release_to_os_interval_ms=100",
           1);
  for (int attempt = 1;; ++attempt) {
    try {
      // The constructor takes a copy, so the lines are still whole for the next attempt.
      return std::make_unique<LiveServer>(iniLines);
    } catch (const std::exception&) {
      if (attempt == 3) throw;
    }
  }
}

int ConnectTo(int port) { return ConnectBetween("", "127.0.0.1", port); }

std::string ReadUntilClosed(int fd, int timeoutMs, bool* closed) {
  ReadEnd end;
  std::string reply = ReadToEnd(fd, timeoutMs, &end);
  // True after a reset as well: it tells that the connection ended, not that it ended in an
  // orderly way.
  if (closed) *closed = end != ReadEnd::kTimedOut;
  return reply;
}

std::string Exchange(int port, const std::string& request, int timeoutMs, bool* closed) {
  return ExchangeOn(ConnectTo(port), request, timeoutMs, closed);
}

// Each line in `headers` must end with CR LF, or it would run into the Content-Length line. The
// length counts bytes of `body` as given: "a=1" gives 3.
std::string FormPostRequest(const std::string& path, const std::string& body, const std::string& headers) {
  return "POST " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: test-agent\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string HttpGet(int port, const std::string& path) {
  return Exchange(port, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n");
}

std::string HttpPost(int port, const std::string& path, const std::string& body) {
  return Exchange(port, FormPostRequest(path, body));
}

std::string PostedBody(int port, const std::string& path, const std::string& body) {
  return BodyOf(Exchange(port, FormPostRequest(path, body), 20000));
}

// Only `text` is encoded; `id` goes into the form as it stands. A text of "a b" is posted as
// "Message=a+b".
std::string Say(int port, const std::string& id, const std::string& text) {
  return PostedBody(port, "/Forum.X", "UniqueID=" + id + "&Message=" + FormEncode(text) + "&PRIVATELIST=&");
}

// A response without a blank line gives the same empty string as one with an empty body.
std::string BodyOf(const std::string& response) {
  const size_t blank = response.find("\r\n\r\n");
  return blank == std::string::npos ? std::string() : response.substr(blank + 4);
}

std::string FormEncode(const std::string& value) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a negative char would be out of range for isalnum and as an index
  // into `hex`. Byte 0xC3 becomes "%C3": 0xC3 >> 4 is 12, the digit C, and 0xC3 & 15 is 3.
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '*') out += char(c);
    else if (c == ' ') out += '+';
    else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// ---- Clients from other loopback addresses --------------------------------

int ConnectFrom(const std::string& from, int port) { return ConnectBetween(from, "127.0.0.1", port); }

std::string ExchangeFrom(const std::string& from, int port, const std::string& request, int timeoutMs,
                         bool* closed) {
  return ExchangeOn(ConnectFrom(from, port), request, timeoutMs, closed);
}

std::string HttpPostFrom(const std::string& from, int port, const std::string& path, const std::string& body,
                         int timeoutMs, bool* closed) {
  return ExchangeFrom(from, port, FormPostRequest(path, body), timeoutMs, closed);
}

int ConnectBetween(const std::string& source, const std::string& target, int port, int receiveWindow) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  // Set before connect, since the receive window is first announced during the handshake.
  if (receiveWindow > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveWindow, sizeof receiveWindow);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  // With an empty `source` the bind is skipped and the system picks the address. Otherwise the
  // port in `from` stays 0, so the system picks just the port. Host names fail, as inet_pton takes
  // only numeric addresses.
  if ((!source.empty() && (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
                           ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)) ||
      ::inet_pton(AF_INET, target.c_str(), &to.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    // close may change errno, so it is put back for the caller.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// ---- A slow reader -------------------------------------------------------------

SlowRead ReadSlowly(int port, const std::string& request, std::chrono::milliseconds wait,
                    std::atomic<size_t>* progress) {
  SlowRead r;
  const int fd = ConnectBetween("", "127.0.0.1", port, 2048);
  if (fd < 0) return r;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // While nothing is read here the small receive buffer fills up, and the rest of a long answer
  // has to wait on the server's side.
  std::this_thread::sleep_for(wait);
  ReadEnd end;
  // The minute starts after `wait`, so the whole call may take `wait` plus 60 seconds.
  r.bytes = ReadToEnd(fd, 60000, &end, progress);
  r.orderlyEnd = end == ReadEnd::kClosed;
  ::close(fd);
  return r;
}

// ---- The pages ---------------------------------------------------------------

std::string UniqueIdIn(const std::string& page) {
  // The match is exact, in case, order and spacing, and the first one counts. NAME="UniqueID"
  // VALUE="42" gives 42.
  const std::string marker = "NAME=\"UniqueID\" VALUE=\"";
  const size_t at = page.find(marker);
  if (at == std::string::npos) return {};
  const size_t end = page.find('"', at + marker.size());
  return end == std::string::npos ? std::string() : page.substr(at + marker.size(), end - at - marker.size());
}

bool IsChatPage(const std::string& page) { return page.find("Forum Participants") != std::string::npos; }

// The search goes on behind each match, so "aaa" holds "aa" once. `what` must not be empty, or the
// search would never move on.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

long ResidentKiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // atol skips the blanks after the colon and stops before the unit. A process that is gone has
    // no such file, which leads to the -1 below.
    if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

int CsvLinesWithout(const std::string& path, int fields, int* lines) {
  if (lines) *lines = 0;
  if (!std::filesystem::exists(path)) return -1;
  // Python's own reader, on the file as single-byte text; it prints the
  // number of lines read and of those with another number of fields.
  const std::string script =
      "import csv,sys\n"
      "n=bad=0\n"
      "with open(sys.argv[1],newline='',encoding='latin-1') as f:\n"
      "  for row in csv.reader(f):\n"
      "    n+=1\n"
      "    bad+=len(row)!=(6 if len(row)>1 and row[1]=='REFUSED' else int(sys.argv[2]))\n"
      "print(n,bad)\n";
  const std::string scriptPath = path + ".check.py";
  {
    std::ofstream out(scriptPath, std::ios::binary);
    out << script;
  }
  // The paths stand in single quotes for the shell, so `path` must not contain one itself.
  const std::string command = "python3 '" + scriptPath + "' '" + path + "' " + std::to_string(fields);
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return -1;
  int n = -1, bad = -1;
  const int got = std::fscanf(p, "%d %d", &n, &bad);
  const int status = ::pclose(p);
  std::remove(scriptPath.c_str());
  // Python must have printed both numbers and ended with 0. With `fields` 8 and lines of 8, 8 and
  // 7 fields it prints "3 1": `lines` gets 3 and the result is 1.
  if (got != 2 || status != 0) return -1;
  if (lines) *lines = n;
  return bad;
}

}  // namespace pvx::test
