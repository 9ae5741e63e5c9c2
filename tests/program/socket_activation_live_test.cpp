// palaverixd started with listening sockets handed over as systemd's socket
// units hand them (LISTEN_FDS at descriptor 3 on, named by LISTEN_FDNAMES):
// it serves on them, requests made while no program runs wait in their
// queue for the next one, and settings naming another address or port are
// refused at start with one line that names the key.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "base/secrets.h"
#include "support/live_server.h"
#include "support/program_run.h"

namespace pvx::test {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  std::string path = MakeTempDir("socket-activation");
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A listening TCP socket on `address`:`port`, as systemd opens one for a
// socket unit's ListenStream=.
struct Listening {
  int fd = -1;
  Listening(const char* address, int port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, address, &where.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, 64) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~Listening() {
    if (fd >= 0) ::close(fd);
  }
};

void WriteSettings(const std::string& dir, std::vector<std::string> lines) {
  lines.push_back(std::string("HTMLPath=") + PALAVERIX_TEMPLATES + "\\");
  std::ofstream ini(dir + "/Palaverix.INI", std::ios::binary);
  for (const std::string& line : WithTestIoThreads(lines)) ini << line << "\r\n";
}

// The request `fd` sent, answered to its end.
std::string AnswerOf(int fd) {
  const std::string answer = ReadUntilClosed(fd, 20000);
  ::close(fd);
  return answer;
}

int SendLoginPageRequest(int port) {
  const int fd = ConnectTo(port);
  const std::string request = "GET /palaverix/ HTTP/1.0\r\n\r\n";
  if (fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The visitors' and the console's sockets handed over: a request sent
// before the program runs is answered once it does, the listening lines
// name the sockets' ports, the console answers on its own; and once the
// program has ended, the socket (still the test's, as systemd keeps it)
// queues the next request for the program started after it.
TEST(SocketActivation, ServesOnThePassedSocketsAndWhatWaitedInTheirQueue) {
  TempDir dir;
  const int port = FreeLoopbackPort();
  const int consolePort = FreeLoopbackPort();
  Listening visitors("127.0.0.1", port);
  Listening console("127.0.0.1", consolePort);
  ASSERT_GE(visitors.fd, 0);
  ASSERT_GE(console.fd, 0);
  WriteSettings(dir.path, {"PortNumber=" + std::to_string(port), "BindAddress=127.0.0.1",
                           "OperatorPort=" + std::to_string(consolePort), "OperatorAddress=127.0.0.1",
                           "OperatorPassword=" + HashOperatorPassword("activated")});
  const std::vector<PassedSocket> passed{{visitors.fd, "visitors"}, {console.fd, "console"}};
  for (const char* run : {"first start", "started again"}) {
    SCOPED_TRACE(run);
    const int waiting = SendLoginPageRequest(port);
    ASSERT_GE(waiting, 0);
    RunningProgram server(dir.path, {}, {}, std::nullopt, kServerProgram, passed);
    EXPECT_NE(BodyOf(AnswerOf(waiting)).find("UserName"), std::string::npos) << server.ErrorOutput();
    ASSERT_TRUE(server.WaitForOutput("/operator/\n")) << server.Output() << server.ErrorOutput();
    EXPECT_EQ(server.Output(), "Palaverix 1.8.9 listening on http://127.0.0.1:" + std::to_string(port) +
                                   "/palaverix/\nPalaverix 1.8.9 operator's console on http://127.0.0.1:" +
                                   std::to_string(consolePort) + "/operator/\n");
    EXPECT_NE(HttpGet(consolePort, "/operator/").find("password"), std::string::npos);
    EXPECT_NE(BodyOf(HttpGet(port, "/palaverix/")).find("UserName"), std::string::npos);
    server.Stop(10000);
    EXPECT_EQ(server.ErrorOutput(), "");
  }
}

// Connections waiting in the listening socket's queue, not yet accepted
// (a listening socket's tcpi_unacked); -1 when it cannot be told.
int Queued(int listening) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(listening, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return -1;
  return int(info.tcpi_unacked);
}

// How many of process `pid`'s descriptors are the socket `fd` of ours.
int DescriptorsOf(int pid, int fd) {
  std::error_code ec;
  const fs::path ours = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code gone;
    if (fs::read_symlink(entry.path(), gone) == ours) ++count;
  }
  return count;
}

// Ended (SIGTERM) while a request it has taken is not whole yet, the
// program answers it before it goes, rather than cutting it: the next
// program could not take it over.
TEST(SocketActivation, AnEndingProgramAnswersTheRequestItHasTaken) {
  TempDir dir;
  const int port = FreeLoopbackPort();
  Listening visitors("127.0.0.1", port);
  ASSERT_GE(visitors.fd, 0);
  WriteSettings(dir.path, {"PortNumber=" + std::to_string(port), "BindAddress=127.0.0.1"});
  RunningProgram server(dir.path, {}, {}, std::nullopt, kServerProgram, {{visitors.fd, "visitors"}});
  ASSERT_TRUE(server.WaitForOutput("/palaverix/\n")) << server.ErrorOutput();
  const int fd = ConnectTo(port);
  ASSERT_GE(fd, 0);
  // A login whose body is not all there: a GET would be answered on its
  // request line.
  const std::string first =
      "POST /USERLOGIN.X HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 15\r\n\r\nUserName=";
  ASSERT_EQ(::send(fd, first.data(), first.size(), MSG_NOSIGNAL), ssize_t(first.size()));
  // Taken from the queue by the program (bounded).
  for (int i = 0; i < 500 && Queued(visitors.fd) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(Queued(visitors.fd), 0);
  ::kill(server.pid(), SIGTERM);
  // Until it has stopped accepting: of its descriptors of the socket only
  // the one handed over is left (or none, once it has ended).
  for (int i = 0; i < 1000 && DescriptorsOf(server.pid(), visitors.fd) > 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string rest = "Ending";
  ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
  EXPECT_FALSE(UniqueIdIn(BodyOf(AnswerOf(fd))).empty());
  EXPECT_EQ(server.Wait(20000), 0);
}

// Settings that name another address or port than the socket handed over
// end the program at start with exit code 3 and one line saying which;
// every address on both sides is a match.
TEST(SocketActivation, RefusesSettingsThatDoNotMatchThePassedSocket) {
  const int port = FreeLoopbackPort();
  const int other = FreeLoopbackPort();
  const std::string p = std::to_string(port), o = std::to_string(other);
  struct Case {
    const char* socketAddress;
    std::string bindAddress, portNumber;
    std::string refusal;  // empty: it serves
  };
  const std::vector<Case> cases{
      {"127.0.0.1", "127.0.0.1", o, "PortNumber=" + o + " does not match the socket passed by systemd (127.0.0.1, port " + p + ")"},
      {"127.0.0.1", "127.0.0.2", p, "BindAddress=127.0.0.2 does not match the socket passed by systemd (127.0.0.1, port " + p + ")"},
      {"127.0.0.1", "", o, "BindAddress= and PortNumber=" + o + " do not match the socket passed by systemd (127.0.0.1, port " + p + ")"},
      {"0.0.0.0", "127.0.0.1", p, "BindAddress=127.0.0.1 does not match the socket passed by systemd (every address, port " + p + ")"},
      {"0.0.0.0", "", p, ""},
      {"0.0.0.0", "0.0.0.0", p, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("socket on ") + c.socketAddress + ", BindAddress=" + c.bindAddress +
                 ", PortNumber=" + c.portNumber);
    TempDir dir;
    Listening socket(c.socketAddress, port);
    ASSERT_GE(socket.fd, 0);
    WriteSettings(dir.path, {"PortNumber=" + c.portNumber, "BindAddress=" + c.bindAddress});
    RunningProgram server(dir.path, {}, {}, std::nullopt, kServerProgram, {{socket.fd, "visitors"}});
    if (c.refusal.empty()) {
      ASSERT_TRUE(server.WaitForOutput("/palaverix/\n")) << server.ErrorOutput();
      EXPECT_NE(BodyOf(HttpGet(port, "/palaverix/")).find("UserName"), std::string::npos);
      server.Stop(10000);
      continue;
    }
    EXPECT_EQ(server.Wait(20000), 3);
    EXPECT_EQ(server.ErrorOutput(), "Palaverix: " + c.refusal + "\n");
    EXPECT_EQ(server.Output(), "");
  }
}

}  // namespace
}  // namespace pvx::test
