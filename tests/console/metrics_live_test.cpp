// /metrics of the real program's console: refused without a session from
// an address outside MetricsAddress=, read with one.
#include <gtest/gtest.h>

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

// Speaks plain HTTP to the console's port, so that the test itself decides which cookies go along.
// Get adds a Cookie header only when it is given one. The test waits until the console listens, is
// refused without a session, signs in by hand and reads again with the session's cookie. The same
// session then opens the Overview.
std::string Get(int port, const std::string& path, const std::string& cookie = {}) {
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
  return Exchange(port, request + "\r\n");
}

TEST(MetricsLive, OutsideMetricsAddressOnlyASessionReadsThem) {
  const int consolePort = test::FreeLoopbackPort();
  // The loopback is outside the list: this test's connections come from it.
  LiveServer server({"OperatorPort=" + std::to_string(consolePort), "MetricsAddress=192.0.2.1",
                     "OperatorPassword=" + HashOperatorPassword("live password")});
  bool listening = false;
  // Waits at most 300 times 20 ms, about 6 seconds, for the line that announces the console; a
  // request sent sooner could find nobody listening.
  for (int i = 0; i < 300 && !listening; ++i) {
    listening = server.Output().find("operator's console on http://127.0.0.1:") != std::string::npos;
    if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(listening) << server.Output() << server.ErrorOutput();

  const std::string refused = Get(consolePort, "/metrics");
  // rfind from position 0 can match only at the very start, so this tests a prefix.
  EXPECT_EQ(refused.rfind("HTTP/1.0 403 ", 0), 0u) << refused;
  EXPECT_EQ(refused.find("palaverix_"), std::string::npos) << refused;

  // The sign-in sends back both the cookie and the csrf token of this one answer.
  const std::string form = Get(consolePort, "/operator/");
  // The body is written out twice, once to count its length and once to be sent, so both must be
  // changed together. The plus stands for the password's space.
  const std::string answer = Exchange(
      consolePort, "POST /operator/signin HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: pvx_signin=" +
                       CookieSet(form, "pvx_signin") +
                       "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                       std::to_string(("csrf=" + CsrfIn(BodyOf(form)) + "&password=live+password").size()) +
                       "\r\n\r\ncsrf=" + CsrfIn(BodyOf(form)) + "&password=live+password");
  const std::string session = CookieSet(answer, "pvx_session");
  // A refused sign-in sets no such cookie and stops the test here.
  ASSERT_EQ(session.size(), 64u) << answer;
  const std::string read = Get(consolePort, "/metrics", "pvx_session=" + session);
  EXPECT_EQ(read.rfind("HTTP/1.0 200 ", 0), 0u) << read;
  EXPECT_NE(read.find("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"), std::string::npos);
  // One string spans both lines, so the sample must directly follow its TYPE; it is 0 as nobody
  // has logged in.
  EXPECT_NE(read.find("\n# TYPE palaverix_visitors gauge\npalaverix_visitors 0\n"), std::string::npos) << read;
  EXPECT_NE(read.find("palaverix_connections_total "), std::string::npos);

  // The Overview right after start: every figure a number, none "X" or ".00".
  const std::string overview = Get(consolePort, "/operator/", "pvx_session=" + session);
  EXPECT_NE(overview.find("<tr id=\"CurrentVisitorCounter\">"), std::string::npos) << overview;
  for (const char* wrong : {"\"figure\">X<", "\"figure\"><", "\"figure\">.", "\"figure\">-"}) {
    EXPECT_EQ(overview.find(wrong), std::string::npos) << wrong;
  }
  // Read without the session's cookie: the script needs none.
  const std::string script = Get(consolePort, "/operator/overview.js");
  EXPECT_EQ(script.rfind("HTTP/1.0 200 ", 0), 0u) << script;
}

}  // namespace
}  // namespace pvx
