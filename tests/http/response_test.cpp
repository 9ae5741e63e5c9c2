// The response: its header lines and length, and the bytes counted.
#include "http/response.h"

#include <gtest/gtest.h>

#include "server/server.h"
#include "support/fakes.h"

namespace pvx {
namespace {

using test::TestServer;

TEST(Responses, HeaderLinesAndLength) {
  TestServer t;
  t.st.live.GMTAdjust = "+0100 (CET)";
  InitializeServer(t.st);
  t.Connect(1);
  SendTheData(t.st, "héllo", 1);
  EXPECT_EQ(t.sockets.elements[1].sent,
            "HTTP/1.0 200 OK\r\nServer: Palaverix v.1.8.9\r\nContent-Type: text/html\r\n"
            "Pragma: no-cache\r\nDate: Sun 20 Dec 2026 10:00:00 GMT +0100 (CET)\r\n"
            "Content-Length: 6\r\n\r\nh\xc3\xa9llo");
  EXPECT_EQ(t.st.TotalBytesSent, 6);
  EXPECT_EQ(t.st.IntervalBytesSent, 6);
}

TEST(Responses, NothingGoesToAClosedSocketButItIsCounted) {
  TestServer t;
  SendTheData(t.st, "abc", 2);
  EXPECT_EQ(t.sockets.elements[2].sends, 0);
  EXPECT_EQ(t.st.TotalBytesSent, 3);
}

}  // namespace
}  // namespace pvx
