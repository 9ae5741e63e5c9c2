#include "support/live_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace pvx::test {

namespace {

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

LiveServer::LiveServer(std::vector<std::string> iniLines) {
  char pattern[] = "/tmp/palaverix-test-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  port_ = FreePort();
  bool hasPath = false;
  for (const std::string& line : iniLines) hasPath = hasPath || StartsWith(line, "HTMLPath=");
  iniLines.push_back("PortNumber=" + std::to_string(port_));
  if (!hasPath) iniLines.push_back(std::string("HTMLPath=") + PALAVERIX_TEMPLATES + "\\");
  {
    std::ofstream ini(dir_ + "/Palaverix.INI", std::ios::binary);
    for (const std::string& line : iniLines) ini << line << "\r\n";
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    if (::chdir(dir_.c_str()) != 0) ::_exit(127);
    const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) ::dup2(err, 2);
    const int out = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) ::dup2(out, 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 0);
    ::execl(PALAVERIX_BINARY, PALAVERIX_BINARY, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The program says when its listener is open.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Output().find(" listening on http://") != std::string::npos) return;
    if (!running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("the server did not start listening: " + ErrorOutput());
}

LiveServer::~LiveServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

bool LiveServer::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

std::string LiveServer::Output() const {
  std::ifstream in(dir_ + "/stdout.txt", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string LiveServer::ErrorOutput() const {
  std::ifstream in(dir_ + "/stderr.txt", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int ConnectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(uint16_t(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string Exchange(int port, const std::string& request, int timeoutMs, bool* closed) {
  if (closed) *closed = false;
  const int fd = ConnectTo(port);
  if (fd < 0) return {};
  size_t off = 0;
  while (off < request.size()) {
    const ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += size_t(n);
  }
  std::string reply;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(left)) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      if (closed) *closed = true;
      break;
    }
    reply.append(buf, size_t(n));
  }
  ::close(fd);
  return reply;
}

std::string HttpGet(int port, const std::string& path) {
  return Exchange(port, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n");
}

std::string HttpPost(int port, const std::string& path, const std::string& body) {
  return Exchange(port, "POST " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: test-agent\r\n"
                  "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
}

std::string BodyOf(const std::string& response) {
  const size_t blank = response.find("\r\n\r\n");
  return blank == std::string::npos ? std::string() : response.substr(blank + 4);
}

std::string FormEncode(const std::string& value) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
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

int ConnectFrom(const std::string& from, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(uint16_t(port));
  if (::inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string ExchangeFrom(const std::string& from, int port, const std::string& request, int timeoutMs,
                         bool* closed) {
  if (closed) *closed = false;
  const int fd = ConnectFrom(from, port);
  if (fd < 0) return {};
  size_t off = 0;
  while (off < request.size()) {
    const ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += size_t(n);
  }
  std::string reply;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(left)) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      if (closed) *closed = true;
      break;
    }
    reply.append(buf, size_t(n));
  }
  ::close(fd);
  return reply;
}

std::string HttpPostFrom(const std::string& from, int port, const std::string& path, const std::string& body,
                         int timeoutMs, bool* closed) {
  return ExchangeFrom(from, port,
                      "POST " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: test-agent\r\n"
                      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body,
                      timeoutMs, closed);
}

long ResidentKiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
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
      "    bad+=len(row)!=int(sys.argv[2])\n"
      "print(n,bad)\n";
  const std::string scriptPath = path + ".check.py";
  {
    std::ofstream out(scriptPath, std::ios::binary);
    out << script;
  }
  const std::string command = "python3 '" + scriptPath + "' '" + path + "' " + std::to_string(fields);
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return -1;
  int n = -1, bad = -1;
  const int got = std::fscanf(p, "%d %d", &n, &bad);
  const int status = ::pclose(p);
  std::remove(scriptPath.c_str());
  if (got != 2 || status != 0) return -1;
  if (lines) *lines = n;
  return bad;
}

}  // namespace pvx::test
