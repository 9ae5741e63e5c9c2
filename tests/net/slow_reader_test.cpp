// The real program on loopback, read by a visitor whose receive window is
// small and who waits before reading: a chat page of several megabytes
// arrives whole, its Content-Length matching the body.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/live_server.h"

namespace pvx::test {
namespace {

using namespace std::chrono_literals;

std::string FormPost(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string UniqueIdIn(const std::string& page) {
  const std::string marker = "NAME=\"UniqueID\" VALUE=\"";
  const size_t at = page.find(marker);
  if (at == std::string::npos) return {};
  return page.substr(at + marker.size(), page.find('"', at + marker.size()) - at - marker.size());
}

// Sends `request` from a socket with a small receive window, waits, then
// reads until the server closes.
std::string SlowFetch(int port, const std::string& request, std::chrono::milliseconds wait) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int window = 2048;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(uint16_t(port));
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(wait);
    char buf[8192];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) break;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      reply.append(buf, size_t(n));
    }
  }
  ::close(fd);
  return reply;
}

TEST(SlowReader, GetsAChatPageOfSeveralMegabytesWhole) {
  // Messages of 40000 characters: no cut to the usual length.
  LiveServer server({"MaxMessages=100", "MaxMessageLength=0"});
  const int port = server.port();
  const std::string poster = UniqueIdIn(BodyOf(Exchange(port, FormPost("/USERLOGIN.X", "UserName=Poster"))));
  ASSERT_FALSE(poster.empty());
  Exchange(port, FormPost("/Forum.X", "Message=X0000&UniqueID=" + poster));
  std::string words;
  while (words.size() < 40000) words += "long+words+";
  for (int n = 0; n < 100; ++n) {
    Exchange(port, FormPost("/Forum.X", "UniqueID=" + poster + "&Message=" + words + std::to_string(n) +
                                            "&PRIVATELIST="));
  }
  // A visitor who enters now is shown the whole history.
  const std::string reader = UniqueIdIn(BodyOf(Exchange(port, FormPost("/USERLOGIN.X", "UserName=Reader"))));
  ASSERT_FALSE(reader.empty());
  const std::string reply = SlowFetch(port, FormPost("/Forum.X", "Message=X0000&UniqueID=" + reader), 1500ms);
  const std::string body = BodyOf(reply);
  const size_t at = reply.find("Content-Length: ");
  ASSERT_NE(at, std::string::npos) << reply.substr(0, 300);
  const size_t length = std::stoul(reply.substr(at + 16));
  EXPECT_GT(length, size_t(4000000)) << "the page is too small to show the fault";
  EXPECT_EQ(body.size(), length) << "the page was cut";
  EXPECT_NE(body.find("long words 0</TD>"), std::string::npos) << "the oldest message is missing";
  EXPECT_EQ(body.substr(body.size() - std::min<size_t>(body.size(), 8)), "</html>\n");
}

}  // namespace
}  // namespace pvx::test
