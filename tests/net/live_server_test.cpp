// The real program on loopback: responses as a browser or curl sees them,
// unanswered requests cut by the sweep, and a crowd larger than the pool.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <thread>
#include <vector>

#include "support/live_server.h"

namespace pvx::test {
namespace {

// With the policy key empty, the header is as it always was; by default
// one more line carries the policy.
TEST(LiveServer, LoginPageWithTheSixHeaderLines) {
  LiveServer server({"ContentSecurityPolicy="});
  const std::string reply = HttpGet(server.port(), "/palaverix/");
  const std::regex head(
      "HTTP/1\\.0 200 OK\r\nServer: Palaverix v\\.1\\.8\\.9\r\nContent-Type: text/html\r\n"
      "Pragma: no-cache\r\nDate: [A-Z][a-z]{2} \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d GMT "
      "-0600\r\nContent-Length: (\\d+)\r\n\r\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(reply, m, head, std::regex_constants::match_continuous)) << reply;
  const std::string body = BodyOf(reply);
  EXPECT_EQ(std::stoul(m[1].str()), body.size());
  std::ifstream login(std::string(PALAVERIX_TEMPLATES) + "/LOGIN.HTM", std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(login)), {});
  EXPECT_FALSE(body.empty());
  EXPECT_NE(file.find(body.substr(0, 40)), std::string::npos);
  EXPECT_NE(body.find("UserName"), std::string::npos);
}

TEST(LiveServer, EveryPageCarriesThePolicyByDefault) {
  LiveServer server;
  for (const char* path : {"/palaverix/", "/STATS/", "/"}) {
    const std::string reply = HttpGet(server.port(), path);
    const std::string head = reply.substr(0, reply.find("\r\n\r\n") + 2);
    EXPECT_NE(head.find("\r\nPragma: no-cache\r\nContent-Security-Policy: script-src 'self'; style-src-attr 'none'; "
                        "object-src 'none'; "
                        "frame-ancestors 'self'; form-action 'self'; img-src * data:\r\nDate: "),
              std::string::npos)
        << path << "\n" << head;
  }
}

TEST(LiveServer, StatisticsAndPointer) {
  LiveServer server({"Forum#001=Lounge"});
  const std::string stats = BodyOf(HttpGet(server.port(), "/STATS/"));
  EXPECT_NE(stats.find("<TR><TD>Total Server Hits</TD><TD>X</TD></TR>"), std::string::npos) << stats;
  EXPECT_NE(stats.find("<TR><TD>Main Forum</TD><TD>0</TD><TD>0</TD></TR><TR><TD>Lounge</TD>"),
            std::string::npos);
  EXPECT_EQ(BodyOf(HttpGet(server.port(), "/")),
            "Please use the <A HREF=\"/Palaverix/\">Palaverix Forum Selection form.</A>\r\n");
}

TEST(LiveServer, RequestWithoutSpaceIsClosedAtOnce) {
  LiveServer server;
  for (const char* request : {"GETNOSPACES\r\n", "POST/X\r\nContent-Length:\t1\r\n\r\nx"}) {
    bool closed = false;
    const std::string reply = Exchange(server.port(), request, 3000, &closed);
    EXPECT_TRUE(closed) << request;
    EXPECT_TRUE(reply.empty()) << request;
  }
}

// At the real connection life and sweep period: the one test that waits the
// 30 s (the others lower it with TestConnectionLifeMs=).
TEST(LiveServer, UnansweredRequestsAreCutAfterThirtySeconds) {
  LiveServer server;
  const std::vector<std::string> requests = {
      "HEAD / HTTP/1.0\r\n\r\n", "get / HTTP/1.0\r\n\r\n",
      "POST /NOWHERE.X HTTP/1.0\r\nContent-Length: 1\r\n\r\nx"};
  std::vector<std::future<std::pair<bool, double>>> waits;
  for (const std::string& r : requests) {
    waits.push_back(std::async(std::launch::async, [&server, r] {
      const auto start = std::chrono::steady_clock::now();
      bool closed = false;
      const std::string reply = Exchange(server.port(), r, 45000, &closed);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      return std::make_pair(closed && reply.empty(), seconds);
    }));
  }
  for (auto& w : waits) {
    const auto [closedWithoutReply, seconds] = w.get();
    EXPECT_TRUE(closedWithoutReply);
    EXPECT_GE(seconds, 29.0);
    EXPECT_LE(seconds, 41.0);
  }
}

// What a client sees when it sends more after reading its whole page:
// "drained" while the server still reads and drops it, "reset" once the
// connection is gone.
std::string AfterThePage(int port, const std::string& request, std::string* reply) {
  const int fd = ConnectTo(port);
  if (fd < 0) return "no connection";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char buf[8192];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return "no end of page";
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) return "reset under the page";
    if (n == 0) break;
    reply->append(buf, size_t(n));
  }
  const std::string late = "X-Late: 1\r\n";
  std::string seen = "drained";
  for (int k = 0; k < 3 && seen == "drained"; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (::send(fd, late.data(), late.size(), MSG_NOSIGNAL) < 0) seen = "reset";
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) < 0 && errno == ECONNRESET) {
      seen = "reset";
    }
  }
  ::close(fd);
  return seen;
}

// A GET is answered at its first line end, while the client may still be
// sending the rest of its header: what it sends after the page is read and
// dropped, never answered by a reset. One whose header had ended owes
// nothing more, and its connection ends at once.
TEST(LiveServer, LateBytesAreDrainedOnlyWhileTheRequestIsUnfinished) {
  LiveServer server;
  const struct {
    const char* request;
    const char* seen;
  } cases[] = {{"GET /palaverix/ HTTP/1.0\r\n", "drained"},
               {"GET /palaverix/ HTTP/1.0\r\nHost: a\r\n", "drained"},
               {"GET /palaverix/ HTTP/1.0\r\nHost: a\r\n\r\n", "reset"}};
  for (const auto& c : cases) {
    std::string reply;
    EXPECT_EQ(AfterThePage(server.port(), c.request, &reply), c.seen) << c.request;
    const size_t at = reply.find("Content-Length: ");
    ASSERT_NE(at, std::string::npos) << reply.substr(0, 200);
    EXPECT_EQ(BodyOf(reply).size(), std::stoul(reply.substr(at + 16))) << c.request;
  }
}

TEST(LiveServer, ACrowdLargerThanThePoolIsServed) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  ASSERT_GE(limit.rlim_cur, 512u);
  // The crowd comes from one address: no limit of sockets per address.
  LiveServer server({"MaxConnectionsPerAddress=0"});
  constexpr int kClients = 200;
  std::vector<int> fds;
  for (int i = 0; i < kClients; ++i) {
    const int fd = ConnectTo(server.port());
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
  }
  const std::string request = "GET /palaverix/ HTTP/1.0\r\n\r\n";
  for (int fd : fds) ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  int answered = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int fd : fds) {
    std::string reply;
    char buf[8192];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()).count();
      pollfd p{fd, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) break;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      reply.append(buf, size_t(n));
    }
    answered += reply.rfind("HTTP/1.0 200 OK\r\n", 0) == 0;
    ::close(fd);
  }
  EXPECT_EQ(answered, kClients);
}

}  // namespace
}  // namespace pvx::test
