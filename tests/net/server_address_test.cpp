// The real program on loopback addresses of its own: BindAddress keeps it
// to one address, and behind a trusted proxy the visitors' addresses come
// from X-Forwarded-For, from nobody else.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/live_server.h"

namespace pvx::test {
namespace {

// Connects from `source` to `target`:port; -1 (and errno) on failure.
int ConnectBetween(const char* source, const char* target, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  ::inet_pton(AF_INET, target, &to.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// One form POST from `source`, with extra header lines; the page answered.
std::string PostFrom(const char* source, int port, const std::string& path, const std::string& body,
                     const std::string& headers) {
  const int fd = ConnectBetween(source, "127.0.0.1", port);
  if (fd < 0) return {};
  const std::string request = "POST " + path + " HTTP/1.0\r\nHost: chat.example\r\n" + headers +
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, size_t(n));
  }
  ::close(fd);
  return BodyOf(reply);
}

std::string UniqueIdOf(const std::string& page) {
  std::smatch m;
  static const std::regex id("NAME=\"UniqueID\" VALUE=\"([0-9A-Za-z]{8})\"");
  return std::regex_search(page, m, id) ? m[1].str() : std::string();
}

// The address shown beside the sender's name in a chat page.
std::string ShownHost(const std::string& page, const std::string& message) {
  std::smatch m;
  const std::regex sender("<Font Size=-2>\\(([^)]*)\\)</font>[^]*?" + message);
  return std::regex_search(page, m, sender) ? m[1].str() : "(not shown)";
}

TEST(BindAddress, ListensOnThatAddressOnly) {
  LiveServer server({"BindAddress=127.0.0.1"});
  const int on = ConnectBetween("127.0.0.1", "127.0.0.1", server.port());
  EXPECT_GE(on, 0);
  if (on >= 0) ::close(on);
  const int other = ConnectBetween("127.0.0.1", "127.0.0.2", server.port());
  EXPECT_EQ(other, -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  if (other >= 0) ::close(other);
  EXPECT_NE(BodyOf(HttpGet(server.port(), "/palaverix/")).find("UserName"), std::string::npos);
}

TEST(BindAddress, EveryAddressWithoutIt) {
  LiveServer server;
  const int other = ConnectBetween("127.0.0.1", "127.0.0.2", server.port());
  EXPECT_GE(other, 0);
  if (other >= 0) ::close(other);
}

// Each visitor logs in, enters Main Forum and posts from his own source
// address, every request carrying his X-Forwarded-For line; the page shows
// the address the server took, and the transaction log has it too.
TEST(TrustedProxy, ForwardedAddressOnlyFromATrustedPeer) {
  struct Case {
    const char* setting;   // TrustedProxy=, or null for none
    const char* source;    // the peer that connects
    const char* forwarded; // the header's value, or null for no header
    const char* shown;
    const char* why;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", "198.51.100.4, 203.0.113.9", "203.0.113.9",
       "from the proxy: the last address, the one it added"},
      {"127.0.0.1", "127.0.0.2", "203.0.113.50", "127.0.0.2", "from another peer the header is ignored"},
      {"127.0.0.1", "127.0.0.1", nullptr, "127.0.0.1", "the proxy's own request"},
      {"127.0.0.1", "127.0.0.1", "<b>bold</b>", "127.0.0.1", "a forwarded text that is no address"},
      {"10.9.9.9, 127.0.0.3", "127.0.0.3", "2001:db8::5", "2001:db8::5", "one of several proxies"},
      {nullptr, "127.0.0.1", "203.0.113.9", "127.0.0.1", "no TrustedProxy: the header is always ignored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> ini{"ShowHostName= 1", "LogSettings=0"};
    if (c.setting) ini.push_back(std::string("TrustedProxy=") + c.setting);
    LiveServer server(ini);
    const std::string header = c.forwarded ? std::string("X-Forwarded-For: ") + c.forwarded + "\r\n" : "";
    const std::string id =
        UniqueIdOf(PostFrom(c.source, server.port(), "/USERLOGIN.X", "UserName=Zed", header));
    ASSERT_FALSE(id.empty());
    PostFrom(c.source, server.port(), "/FORUM.X", "Message=X0000&UniqueID=" + id, header);
    const std::string page = PostFrom(c.source, server.port(), "/FORUM.X",
                                      "UniqueID=" + id + "&Message=hello+there&PRIVATELIST=", header);
    EXPECT_EQ(ShownHost(page, "hello there"), c.shown) << page;
    std::ifstream log(server.dir() + "/PalaverixFull.LOG", std::ios::binary);
    std::stringstream lines;
    lines << log.rdbuf();
    // Date, the connection's peer, the visitor's address, forum, name.
    EXPECT_NE(lines.str().find(std::string(",\"") + c.source + "\",\"" + c.shown + "\","), std::string::npos)
        << lines.str();
  }
}

}  // namespace
}  // namespace pvx::test
