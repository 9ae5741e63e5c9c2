// The end of a response: its time booked and the connection closed.
#include "net/send_complete.h"

#include <gtest/gtest.h>

#include "support/fakes.h"

namespace pvx {
namespace {

using test::TestServer;

TEST(Responses, SendCompleteBooksTheTimeAndCloses) {
  TestServer t;
  t.Connect(1);
  t.host.tick += 250;
  OnSendComplete(t.st, 1);
  EXPECT_EQ(t.st.TotalResponseMs, 250);
  EXPECT_EQ(t.sockets.elements[1].state, kClosed);
}

}  // namespace
}  // namespace pvx
