// The console of the real program: on its own port, and only there; one
// request per connection; none at all without an operator password.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/secrets.h"
#include "support/console_client.h"
#include "support/live_server.h"
#include "support/program_run.h"

namespace pvx {
namespace {

using test::BodyOf;
using test::CookieSet;
using test::CsrfIn;
using test::Exchange;
using test::LiveServer;

// Waits (a bounded while) for the console's line on standard output.
bool WaitForConsoleLine(const LiveServer& server) {
  for (int i = 0; i < 300; ++i) {
    if (server.Output().find("operator's console on http://127.0.0.1:") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string Get(int port, const std::string& path, const std::string& cookie = {}) {
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
  return Exchange(port, request + "\r\n");
}

std::string Post(int port, const std::string& path, const std::string& body, const std::string& cookie) {
  return Exchange(port, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
                            "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST(ConsoleLive, AnswersOnItsOwnPortAndNotOnTheVisitorsPort) {
  const int consolePort = test::FreeLoopbackPort();
  LiveServer server({"OperatorPort=" + std::to_string(consolePort),
                     "OperatorPassword=" + HashOperatorPassword("live password")});
  ASSERT_TRUE(WaitForConsoleLine(server)) << server.Output() << server.ErrorOutput();

  const std::string form = Get(consolePort, "/operator/");
  ASSERT_EQ(form.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << form;
  EXPECT_NE(form.find("<title>Palaverix console: Sign in</title>"), std::string::npos);
  const std::string signIn = CookieSet(form, "pvx_signin");
  ASSERT_EQ(signIn.size(), 64u);
  const std::string answer = Post(consolePort, "/operator/signin",
                                  "csrf=" + CsrfIn(BodyOf(form)) + "&password=live+password",
                                  "pvx_signin=" + signIn);
  ASSERT_EQ(answer.rfind("HTTP/1.0 303 See Other\r\n", 0), 0u) << answer;
  const std::string session = CookieSet(answer, "pvx_session");
  ASSERT_EQ(session.size(), 64u);
  const std::string forums = Get(consolePort, "/operator/forums", "pvx_session=" + session);
  EXPECT_NE(forums.find("<title>Palaverix console: Forums</title>"), std::string::npos) << forums;
  EXPECT_NE(forums.find("Main Forum"), std::string::npos);

  // The visitors' port keeps answering as it always did: no console page,
  // no cookie, and a console form posted there does nothing.
  for (const char* path : {"/operator/", "/operator/forums", "/operator/log"}) {
    const std::string there = Get(server.port(), path, "pvx_session=" + session);
    EXPECT_EQ(there.find("Palaverix console"), std::string::npos) << path;
    EXPECT_EQ(there.find("Set-Cookie"), std::string::npos) << path;
  }
  Post(server.port(), "/operator/forums/add", "csrf=" + CsrfIn(BodyOf(forums)) + "&name=Sneaky",
       "pvx_session=" + session);
  EXPECT_EQ(Get(consolePort, "/operator/forums", "pvx_session=" + session).find("Sneaky"), std::string::npos);
}

TEST(ConsoleLive, ASlowConnectionDoesNotHoldTheOthersAndAnOversizeOneIsRefused) {
  const int consolePort = test::FreeLoopbackPort();
  LiveServer server({"OperatorPort=" + std::to_string(consolePort),
                     "OperatorPassword=" + HashOperatorPassword("live password")});
  ASSERT_TRUE(WaitForConsoleLine(server));
  // Half a request, then nothing.
  const int slow = test::ConnectTo(consolePort);
  ASSERT_GE(slow, 0);
  const std::string half = "GET /operator/ HTTP/1.1\r\nHost:";
  ASSERT_EQ(::send(slow, half.data(), half.size(), MSG_NOSIGNAL), ssize_t(half.size()));
  EXPECT_NE(Get(consolePort, "/operator/").find("Palaverix console: Sign in"), std::string::npos);

  // Refused as soon as its head says so (sending the body too would have
  // the refusal meet a reset).
  const std::string huge = "POST /operator/signin HTTP/1.1\r\nContent-Length: 70000\r\n\r\n";
  bool closed = false;
  const std::string refused = Exchange(consolePort, huge, 5000, &closed);
  EXPECT_EQ(refused.rfind("HTTP/1.0 413 ", 0), 0u) << refused.substr(0, 200);
  EXPECT_TRUE(closed);

  // The slow one is cut in the end (the bound is well above the console's
  // 10 s), with no answer.
  const std::string got = test::ReadUntilClosed(slow, 30000, &closed);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(got.empty()) << got;
  ::close(slow);
}

TEST(ConsoleLive, WithoutAnOperatorPasswordThereIsNoConsole) {
  const int consolePort = test::FreeLoopbackPort();
  LiveServer server({"OperatorPort=" + std::to_string(consolePort)});
  EXPECT_EQ(server.Output().find("operator's console"), std::string::npos);
  const int fd = test::ConnectTo(consolePort);
  EXPECT_LT(fd, 0);
  if (fd >= 0) ::close(fd);
}

}  // namespace
}  // namespace pvx
