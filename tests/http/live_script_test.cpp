// The chat pages' script: served from the template directory's LIVE.JS with
// the refresh settings filled in, as JavaScript that browsers may keep and
// ask for again with its validator.
#include <gtest/gtest.h>

#include "http/get_pages.h"
#include "core/page_keys.h"
#include "core/initialize.h"
#include "support/fakes.h"

namespace pvx {
namespace {

using test::TestServer;

// Serves a one-line script that holds both refresh markers and checks what comes back for
// different requests and settings. LiveScriptResponse() says whether it answered and fills a head
// and a body, and HeaderLine() picks single headers out of that head. The first test carries the
// ETag of one answer into the next requests, so its steps depend on their order. The last one
// leaves the script aside and asks for the two refresh numbers directly.
constexpr const char* kScript = "const a = Number('<-REFRESHSECONDS->'), b = Number('<-SLOWESTREFRESH->');\n";

// The search starts at the line break before the name, so the status line is never taken for a
// header. The value begins name.size() + 4 further on: two for the line break and two for the
// colon and space, which makes 8 for "ETag". Names are compared in their exact letter case, and an
// absent header gives the empty text.
std::string HeaderLine(const std::string& head, const std::string& name) {
  const size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  const size_t from = at + name.size() + 4;
  return head.substr(from, head.find("\r\n", from) - from);
}

TEST(LiveScript, ServedWithTheNumbersFilledInCacheableAndValidated) {
  TestServer t;
  InitializeServer(t.st);
  t.st.LiveScript = kScript;
  t.st.live.RefreshSeconds = "2";
  t.st.IdleLimit = 120;

  std::string head, body;
  ASSERT_TRUE(LiveScriptResponse(t.st, "GET /Palaverix/Live.JS HTTP/1.1\r\nHost: x\r\n\r\n", head, body));
  // The 60 is derived from the idle limit set above: half of 120 seconds.
  EXPECT_EQ(body, "const a = Number('2'), b = Number('60');\n");
  EXPECT_EQ(head.substr(0, 17), "HTTP/1.0 200 OK\r\n");
  EXPECT_EQ(HeaderLine(head, "Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(HeaderLine(head, "Cache-Control"), "max-age=300");
  EXPECT_EQ(HeaderLine(head, "Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(HeaderLine(head, "Content-Security-Policy"), "") << "a script is no page";
  const std::string tag = HeaderLine(head, "ETag");
  // Stops the test if it fails, because the tag is sent back in the requests that follow and they
  // mean nothing without it.
  ASSERT_EQ(tag.size(), 18u) << head;

  // Asked again with the validator: not modified, no body.
  ASSERT_TRUE(LiveScriptResponse(t.st, "GET /palaverix/live.js HTTP/1.1\r\nIF-NONE-MATCH:  " + tag + "\r\n\r\n", head,
                                 body));
  EXPECT_EQ(head.substr(0, 27), "HTTP/1.0 304 Not Modified\r\n");
  // The same string still held the script from the first answer, so the call has to clear it and
  // not merely leave it alone.
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(HeaderLine(head, "Content-Length"), "");
  // Even without a body the head ends in an empty line, which is what tells a browser that the
  // headers are over.
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");

  // Another refresh setting is other bytes, and another validator.
  t.st.live.RefreshSeconds = "0";
  // The browser offers the old tag, but the filled-in text now has '0' where it had '2', so the
  // full script must be sent again.
  ASSERT_TRUE(LiveScriptResponse(t.st, "GET /palaverix/live.js HTTP/1.1\r\nIf-None-Match: " + tag + "\r\n\r\n", head,
                                 body));
  EXPECT_EQ(head.substr(0, 17), "HTTP/1.0 200 OK\r\n");
  EXPECT_NE(HeaderLine(head, "ETag"), tag);
  EXPECT_EQ(body, "const a = Number('0'), b = Number('60');\n");
}

TEST(LiveScript, OnlyItsPathAndOnlyWhenThereIsOne) {
  TestServer t;
  InitializeServer(t.st);
  t.st.LiveScript = kScript;
  std::string head, body;
  struct Case {
    const char* request;
    bool served;
    const char* why;
  } cases[] = {
      {"GET /palaverix/live.js HTTP/1.0\r\n\r\n", true, "its path"},
      {"GET /palaverix/live.js?v=1 HTTP/1.0\r\n\r\n", false, "a query matches no path, as for the pages"},
      {"GET /live.js HTTP/1.0\r\n\r\n", false, "another path"},
      {"POST /palaverix/live.js HTTP/1.0\r\n\r\n", false, "only a GET"},
  };
  for (const Case& c : cases) EXPECT_EQ(LiveScriptResponse(t.st, c.request, head, body), c.served) << c.why;
  t.st.LiveScript.clear();
  // Same path as the first row, which was served: the script's text alone decides between the two.
  EXPECT_FALSE(LiveScriptResponse(t.st, "GET /palaverix/live.js HTTP/1.0\r\n\r\n", head, body))
      << "no LIVE.JS in the template directory: the path is like any other";
}

TEST(LiveScript, RefreshSettingsFromTheKeyAndTheIdleLimit) {
  // In these rows the slowest pace is half the idle limit, or the refresh setting if that is
  // larger. A limit of 30 gives 15; a limit of 4 would give 2, but the setting of 10 lifts it to
  // 10. Likewise 99999 is first cut to 3600, which then exceeds the 60 from the limit.
  struct Case {
    const char* key;
    int idleLimit;
    int refresh, slowest;
    const char* why;
  } cases[] = {
      {"", 120, 5, 60, "absent: every 5 s, at most a minute apart when idle"},
      {" 0 ", 120, 0, 60, "0 turns it off"},
      {"-3", 120, 0, 60, "below 0 is off too"},
      {"2.5", 120, 2, 60, "rounded, halves to even"},
      {"99999", 120, 3600, 3600, "at most an hour, and never slower than that"},
      {"5", 30, 5, 15, "an idle limit of 30 s: at most 15 s apart, so an open page keeps its visitor"},
      {"10", 4, 10, 10, "never faster than the setting asks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TestServer t;
    t.st.live.RefreshSeconds = c.key;
    t.st.IdleLimit = c.idleLimit;
    EXPECT_EQ(RefreshSeconds(t.st), c.refresh);
    EXPECT_EQ(SlowestRefreshSeconds(t.st), c.slowest);
  }
}

}  // namespace
}  // namespace pvx
