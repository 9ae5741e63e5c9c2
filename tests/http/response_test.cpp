// The response: its header lines and length, and the bytes counted.
#include "http/response.h"

#include <gtest/gtest.h>

#include "core/initialize.h"
#include "support/fakes.h"

namespace pvx {
namespace {

using test::TestServer;

TEST(Responses, HeaderLinesAndLength) {
  TestServer t;
  t.st.live.GMTAdjust = "+0100 (CET)";
  t.st.live.inFile.emplace("ContentSecurityPolicy=");  // "ContentSecurityPolicy=" empty: no policy
  InitializeServer(t.st);
  t.Connect(1);
  SendTheData(t.st, "héllo", 1);
  EXPECT_EQ(t.sockets.elements[1].sent,
            "HTTP/1.0 200 OK\r\nServer: Palaverix v.1.8.9\r\nContent-Type: text/html\r\n"
            "Pragma: no-cache\r\nDate: Sun 20 Dec 2026 10:00:00 GMT +0100 (CET)\r\n"
            "Content-Length: 6\r\n\r\nh\xc3\xa9llo");
  // Both counters take the body alone; the header bytes sent with it are left out.
  EXPECT_EQ(t.st.TotalBytesSent, 6);
  EXPECT_EQ(t.st.IntervalBytesSent, 6);
}

TEST(Responses, ThePolicyLineFollowsTheSettingsKey) {
  struct Case {
    // Tells a missing key from an empty one: value is "" in the first two cases, yet only the
    // missing key brings the default policy.
    bool inFile;
    const char* value;
    const char* line;  // the header line between Pragma and Date; empty for none
    const char* why;
  } cases[] = {
      {false, "", "Content-Security-Policy: script-src 'self'; style-src-attr 'none'; object-src 'none'; "
                  "frame-ancestors 'self'; "
                  "form-action 'self'; img-src * data:\r\n", "no key: the default policy"},
      {true, "", "", "an empty key sends none"},
      {true, "  default-src 'self'  ", "Content-Security-Policy: default-src 'self'\r\n", "the operator's, trimmed"},
      {true, "a\rb", "Content-Security-Policy: a b\r\n", "a stray control character cannot end the line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A fresh server for each case, so that a key marked present does not carry over to the next.
    TestServer t;
    if (c.inFile) t.st.live.inFile.emplace("ContentSecurityPolicy=");
    t.st.live.ContentSecurityPolicy = c.value;
    InitializeServer(t.st);
    t.Connect(1);
    SendTheData(t.st, "x", 1);
    // Each non-empty line brings its own CR LF, so an empty one leaves no blank line, which would
    // end the header early.
    EXPECT_EQ(t.sockets.elements[1].sent,
              std::string("HTTP/1.0 200 OK\r\nServer: Palaverix v.1.8.9\r\nContent-Type: text/html\r\n"
                          "Pragma: no-cache\r\n") + c.line + "Date: Sun 20 Dec 2026 10:00:00 GMT -0600\r\n"
                          "Content-Length: 1\r\n\r\nx");
  }
}

TEST(Responses, NothingGoesToAClosedSocketButItIsCounted) {
  TestServer t;
  // Socket 2 was never connected here, yet the three bytes of the body still count.
  SendTheData(t.st, "abc", 2);
  EXPECT_EQ(t.sockets.elements[2].sends, 0);
  EXPECT_EQ(t.st.TotalBytesSent, 3);
}

}  // namespace
}  // namespace pvx
