// The socket pool: when a request counts as complete, accepting onto free
// sockets (and waiting when none is), and closing stale connections.
#include "net/pool.h"

#include <gtest/gtest.h>

#include "server/limits.h"
#include "support/fakes.h"

namespace pvx {
namespace {

using test::TestServer;

struct CompletenessCase {
  const char* why;
  std::vector<std::string> pieces;  // arrivals, in order
  bool dispatched;
};

class Completeness : public ::testing::TestWithParam<CompletenessCase> {};

TEST_P(Completeness, DispatchesOnlyCompleteRequests) {
  TestServer t;
  t.Connect(3);
  for (const std::string& piece : GetParam().pieces) {
    t.sockets.elements[3].incoming = piece;
    OnDataArrival(t.st, 3);
  }
  EXPECT_EQ(t.st.SocketDispatched[3] || t.sockets.elements[3].sends > 0, GetParam().dispatched)
      << GetParam().why;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, Completeness,
    ::testing::Values(
        CompletenessCase{"three characters are never enough", {"GET"}, false},
        CompletenessCase{"a GET waits for its request line", {"GET /palaverix/"}, false},
        CompletenessCase{"a GET goes once its line end is in", {"GET /palaverix/ HTTP/1.0\r\n"}, true},
        CompletenessCase{"a GET needs no blank line", {"GET / HTTP/1.0\n"}, true},
        CompletenessCase{"lower-case get is another method", {"get / HTTP/1.0\r\n\r\n"}, false},
        CompletenessCase{"a POST without Content-Length never goes",
                         {"POST /FORUM.X HTTP/1.0\r\n\r\nabc"}, false},
        CompletenessCase{"Content-Length 0 never goes",
                         {"POST /FORUM.X HTTP/1.0\r\nContent-Length: 0\r\n\r\n"}, false},
        CompletenessCase{"a body short of its last character waits",
                         {"POST /X HTTP/1.0\r\nContent-Length: 4\r\n\r\nabc"}, false},
        CompletenessCase{"its last character completes it",
                         {"POST /X HTTP/1.0\r\nContent-Length: 4\r\n\r\nabc", "d"}, true},
        CompletenessCase{"the header is found in any letter case",
                         {"POST /X HTTP/1.0\r\ncOnTeNt-LeNgTh: 2\r\n\r\nab"}, true},
        CompletenessCase{"only five characters of the value are read",
                         {"POST /X HTTP/1.0\r\nContent-Length: 1234567\r\n\r\nab"}, false},
        CompletenessCase{"all five digits count, not four",
                         {"POST /X HTTP/1.0\r\nContent-Length: 12345\r\n\r\n" + std::string(1300, 'a')},
                         false},
        CompletenessCase{"a header split across arrivals is found",
                         {"POST /X HTTP/1.0\r\nConte", "nt-Len", "gth: 2\r", "\n\r", "\nab"}, true}));

// Whether the peer is known to have sent all of its request, so that its
// connection may be closed without draining what it might still send.
struct WholeCase {
  const char* why;
  std::vector<std::string> pieces;
  bool whole;
};

class Whole : public ::testing::TestWithParam<WholeCase> {};

TEST_P(Whole, MarksOnlyRequestsTheirPeerHasFinished) {
  TestServer t;
  t.Connect(3);
  for (const std::string& piece : GetParam().pieces) {
    t.sockets.elements[3].incoming = piece;
    OnDataArrival(t.st, 3);
  }
  EXPECT_EQ(t.sockets.elements[3].whole, GetParam().whole) << GetParam().why;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, Whole,
    ::testing::Values(
        WholeCase{"a GET with its blank line", {"GET /palaverix/ HTTP/1.0\r\nHost: a\r\n\r\n"}, true},
        WholeCase{"a GET ended by bare line feeds", {"GET / HTTP/1.0\nHost: a\n\n"}, true},
        WholeCase{"a GET dispatched at its first line may still be sending",
                  {"GET /palaverix/ HTTP/1.0\r\nHost: a\r\n"}, false},
        WholeCase{"the rest of its header arriving later finishes it",
                  {"GET /palaverix/ HTTP/1.0\r\n", "Host: a\r", "\n\r\n"}, true},
        WholeCase{"a POST with all of its body",
                  {"POST /FORUM.X HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc"}, true},
        WholeCase{"dispatched on five digits of a longer length, the body is still coming",
                  {"POST /X HTTP/1.0\r\nContent-Length: 2000000\r\n\r\n" + std::string(20000, 'a')}, false},
        WholeCase{"... until the last of it has come",
                  {"POST /X HTTP/1.0\r\nContent-Length: 200000\r\n\r\n" + std::string(20000, 'a'),
                   std::string(180000, 'a')},
                   true},
        WholeCase{"a length that is not a plain number never finishes a request",
                  {"POST /X HTTP/1.0\r\nContent-Length: 3x\r\n\r\nabc"}, false}));

TEST(Pool, ARequestSentAByteAtATimeIsDispatchedOnceComplete) {
  TestServer t;
  t.Connect(2);
  const std::string request = "POST /NOWHERE HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc";
  for (size_t i = 0; i < request.size(); ++i) {
    EXPECT_FALSE(t.st.SocketDispatched[2]) << "after " << i << " characters";
    t.sockets.elements[2].incoming = request.substr(i, 1);
    OnDataArrival(t.st, 2);
  }
  EXPECT_TRUE(t.st.SocketDispatched[2]);
}

TEST(Pool, DataAfterDispatchIsIgnored) {
  TestServer t;
  t.Connect(2);
  t.sockets.elements[2].incoming = "POST /NOWHERE HTTP/1.0\r\nContent-Length: 2\r\n\r\nab";
  OnDataArrival(t.st, 2);
  ASSERT_TRUE(t.st.SocketDispatched[2]);
  const std::string before = t.st.SocketBuffer[2];
  t.sockets.elements[2].incoming = "more";
  OnDataArrival(t.st, 2);
  EXPECT_EQ(t.st.SocketBuffer[2], before);
}

TEST(Pool, OversizedRequestClosesItsConnection) {
  TestServer t;
  t.Connect(2);
  t.sockets.elements[2].incoming = "POST /X HTTP/1.0\r\nContent-Length: 99999\r\n\r\n";
  OnDataArrival(t.st, 2);
  t.sockets.elements[2].incoming = std::string(kMaxRequestBytes, 'a');
  OnDataArrival(t.st, 2);
  EXPECT_EQ(t.sockets.elements[2].state, kClosed);
  EXPECT_TRUE(t.st.SocketBuffer[2].empty());
}

TEST(Pool, AcceptsOntoAFreeSocketAndCounts) {
  TestServer t;
  OnConnectionRequest(t.st, 77);
  int connected = 0;
  for (int i = 1; i <= t.st.SocketCount; ++i) connected += t.sockets.elements[size_t(i)].state == kConnected;
  EXPECT_EQ(connected, 1);
  EXPECT_EQ(t.st.TotalConnections, 1);
  EXPECT_EQ(t.st.IntervalConnections, 1);
  EXPECT_EQ(t.host.lights.back(), Light::Green);
}

TEST(Pool, ShutdownRefusesWithoutCounting) {
  TestServer t;
  t.st.live.SHUTDOWN = true;
  OnConnectionRequest(t.st, 5);
  EXPECT_EQ(t.sockets.rejected, std::vector<intptr_t>{5});
  EXPECT_EQ(t.st.TotalConnections, 0);
  EXPECT_EQ(t.host.lights.front(), Light::LightRed);
  EXPECT_EQ(t.host.lights.back(), Light::Green);
}

TEST(Pool, WaitsWhileEverySocketIsBusyAndAcceptsWhenOneFrees) {
  TestServer t;
  for (int i = 1; i <= t.st.SocketCount; ++i) t.Connect(i);
  OnConnectionRequest(t.st, 901);
  OnConnectionRequest(t.st, 902);
  EXPECT_EQ(t.st.WaitingRequests.size(), 2u);
  EXPECT_TRUE(t.sockets.paused);
  EXPECT_EQ(t.st.TotalConnections, 0);

  KillConnection(t.st, 7);
  t.host.RunDeferred();
  EXPECT_EQ(t.sockets.elements[7].state, kConnected);
  ASSERT_EQ(t.st.WaitingRequests.size(), 1u);
  EXPECT_EQ(t.st.WaitingRequests.front().id, 902);
  EXPECT_EQ(t.st.TotalConnections, 1);

  KillConnection(t.st, 9);
  t.host.RunDeferred();
  EXPECT_TRUE(t.st.WaitingRequests.empty());
  EXPECT_FALSE(t.sockets.paused);
}

TEST(Pool, ASocketWhoseHandlerIsPausedIsNotReused) {
  TestServer t;
  for (int i = 1; i <= t.st.SocketCount; ++i) t.Connect(i);
  t.st.SocketHandlers[4] = 1;  // a request of socket 4 is waiting where events run
  KillConnection(t.st, 4);
  OnConnectionRequest(t.st, 55);
  EXPECT_EQ(t.sockets.elements[4].state, kClosed);
  EXPECT_EQ(t.st.WaitingRequests.size(), 1u);
}

TEST(Pool, ClearSocketsCutsAfterThirtySecondsAndBrokenOnes) {
  TestServer t;
  t.host.tick = 0xFFFFF000u;  // ages are taken across the 32-bit wrap
  t.Connect(1);
  t.Connect(2);
  t.Connect(3);
  t.sockets.elements[3].state = kClosing;
  t.Connect(4);
  t.sockets.elements[4].state = kError;
  t.st.SocketStartTime[2] = t.host.tick - 1;
  t.host.tick += 30000;
  ClearSockets(t.st);
  EXPECT_EQ(t.sockets.elements[1].state, kConnected) << "exactly 30 s old stays";
  EXPECT_EQ(t.sockets.elements[2].state, kClosed) << "older than 30 s goes";
  EXPECT_EQ(t.sockets.elements[3].state, kClosed);
  EXPECT_EQ(t.sockets.elements[4].state, kClosed);
}

TEST(Pool, KillConnectionLeavesTheListenerAlone) {
  TestServer t;
  KillConnection(t.st, 0);
  EXPECT_EQ(t.sockets.elements[0].state, kListening);
}

TEST(Pool, PeerCloseEmptiesTheBuffer) {
  TestServer t;
  t.Connect(5);
  t.sockets.elements[5].incoming = "POST /X HTTP/1.0\r\n";
  OnDataArrival(t.st, 5);
  t.sockets.elements[5].state = kClosing;
  OnPeerClose(t.st, 5);
  EXPECT_TRUE(t.st.SocketBuffer[5].empty());
  EXPECT_EQ(t.sockets.elements[5].state, kClosed);
}

// ---- Sockets per address -------------------------------------------------

// The serving sockets whose connections come from `peer`.
int HeldBy(const TestServer& t, const std::string& peer) {
  int n = 0;
  for (int i = 1; i <= t.st.SocketCount; ++i) {
    n += t.sockets.elements[size_t(i)].state == kConnected && t.st.SocketPeer[size_t(i)] == peer;
  }
  return n;
}

TEST(Pool, OneAddressHoldsAtMostItsShareOfSocketsAndWaitsForMore) {
  TestServer t;
  for (intptr_t id = 1; id <= 12; ++id) {
    t.sockets.requestPeers[id] = "10.0.0.1";
    OnConnectionRequest(t.st, id);
  }
  EXPECT_EQ(HeldBy(t, "10.0.0.1"), 10);
  EXPECT_EQ(t.st.WaitingRequests.size(), 2u) << "the two beyond the limit wait";
  EXPECT_FALSE(t.sockets.paused) << "the listener goes on for other addresses";

  t.sockets.requestPeers[50] = "10.0.0.2";
  OnConnectionRequest(t.st, 50);
  EXPECT_EQ(HeldBy(t, "10.0.0.2"), 1) << "another address is accepted at once";
  EXPECT_EQ(t.st.WaitingRequests.size(), 2u);

  int first = 0;
  for (int i = 1; i <= t.st.SocketCount && !first; ++i) {
    if (t.st.SocketPeer[size_t(i)] == "10.0.0.1") first = i;
  }
  KillConnection(t.st, first);
  t.host.RunDeferred();
  EXPECT_EQ(HeldBy(t, "10.0.0.1"), 10) << "a freed socket of the address takes its next waiting request";
  ASSERT_EQ(t.st.WaitingRequests.size(), 1u);
  EXPECT_EQ(t.st.WaitingRequests.front().id, 12) << "in the order they came";
  EXPECT_EQ(t.st.TotalConnections, 12);
}

TEST(Pool, NoMoreOfOneAddressWaitThanThePoolHasSockets) {
  TestServer t;
  const int limit = kDefaultMaxConnectionsPerAddress;
  for (intptr_t id = 1; id <= limit + t.st.SocketCount + 3; ++id) {
    t.sockets.requestPeers[id] = "10.0.0.1";
    OnConnectionRequest(t.st, id);
  }
  EXPECT_EQ(t.st.WaitingRequests.size(), size_t(t.st.SocketCount));
  EXPECT_EQ(t.sockets.rejected.size(), 3u) << "the rest are closed at once";
}

TEST(Pool, TrustedProxiesAndAnUnsetLimitHoldAnyNumberOfSockets) {
  for (const char* setting : {"trusted", "MaxConnectionsPerAddress=0"}) {
    SCOPED_TRACE(setting);
    TestServer t;
    if (std::string(setting) == "trusted") t.st.live.TrustedProxy = "10.0.0.9";
    else t.st.live.MaxConnectionsPerAddress = "0";
    for (intptr_t id = 1; id <= 30; ++id) {
      t.sockets.requestPeers[id] = "10.0.0.9";
      OnConnectionRequest(t.st, id);
    }
    EXPECT_EQ(HeldBy(t, "10.0.0.9"), 30);
    EXPECT_TRUE(t.st.WaitingRequests.empty());
  }
}

TEST(Pool, ARequestMustBeCompleteWithinSixtyFourKiB) {
  struct Case {
    const char* why;
    std::string text;
    bool dispatched;
  } cases[] = {
      {"a GET is complete at its first line, whatever follows",
       "GET /palaverix/ HTTP/1.0\r\nX-Long: " + std::string(100000, 'h') + "\r\n\r\n", true},
      {"a header block that does not end within 64 KiB",
       "POST /USERLOGIN.X HTTP/1.0\r\nUser-Agent: " + std::string(kMaxRequestBytes, 'u') +
           "\r\nContent-Length: 4\r\n\r\nabcd", false},
      {"a body complete within 64 KiB, more sent after it",
       "POST /X HTTP/1.0\r\nContent-Length: 4\r\n\r\nabcd" + std::string(kMaxRequestBytes, 'z'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TestServer t;
    t.Connect(2);
    t.sockets.elements[2].incoming = c.text;
    OnDataArrival(t.st, 2);
    EXPECT_EQ(t.st.SocketDispatched[2] || t.sockets.elements[2].sends > 0, c.dispatched);
    if (!c.dispatched) {
      EXPECT_EQ(t.sockets.elements[2].state, kClosed);
    }
    EXPECT_LE(t.st.SocketBuffer[2].size(), kMaxRequestBytes);
  }
}

}  // namespace
}  // namespace pvx
