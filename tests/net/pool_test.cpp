// The socket pool: accepting onto free sockets (and waiting when none is),
// handing arriving text to the protocol on top, and closing stale
// connections.
#include "net/pool.h"

#include <gtest/gtest.h>

#include <any>
#include <string>
#include <string_view>
#include <vector>

#include "core/limits.h"
#include "support/fakes.h"

namespace pvx {
namespace {

using test::TestServer;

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
  EXPECT_FALSE(t.sockets.paused) << "the listener goes on, so that other addresses take their turn";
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

// The age past which the sweep cuts a connection: 30 s, unless a test's
// settings lower it.
TEST(Pool, ClearSocketsCutsAfterThirtySecondsAndBrokenOnes) {
  struct Case {
    const char* setting;  // "TestConnectionLifeMs="
    uint32_t lifeMs;
    const char* why;
  };
  for (const Case& c : {Case{"", 30000, "absent: the real life"}, Case{"2000", 2000, "lowered by a test"},
                        Case{"99999", 30000, "no setting raises it"}}) {
    SCOPED_TRACE(c.why);
    TestServer t;
    t.st.live.TestConnectionLifeMs = c.setting;
    t.host.tick = 0xFFFFF000u;  // ages are taken across the 32-bit wrap
    t.Connect(1);
    t.Connect(2);
    t.Connect(3);
    t.sockets.elements[3].state = kClosing;
    t.Connect(4);
    t.sockets.elements[4].state = kError;
    t.st.SocketStartTime[2] = t.host.tick - 1;
    t.host.tick += c.lifeMs;
    ClearSockets(t.st);
    EXPECT_EQ(t.sockets.elements[1].state, kConnected) << "exactly the life old stays";
    EXPECT_EQ(t.sockets.elements[2].state, kClosed) << "older than the life goes";
    EXPECT_EQ(t.sockets.elements[3].state, kClosed);
    EXPECT_EQ(t.sockets.elements[4].state, kClosed);
  }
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
  OnDataArrival(t.st, 5, t.http);
  t.sockets.elements[5].state = kClosing;
  OnPeerClose(t.st, 5);
  EXPECT_TRUE(t.st.SocketBuffer[5].empty());
  EXPECT_EQ(t.sockets.elements[5].state, kClosed);
}

// A protocol of the test's own, so that the pool is seen without HTTP: a
// request is complete at its first "!", and its peer is done once a "."
// has come. It records what the pool hands it.
struct BangReceiver : RequestReceiver {
  mutable int tests = 0;  // completeness tests in this connection's context
  mutable std::vector<std::string> handedUp, late;
  bool RequestComplete(const std::string& text, std::any& context) const override {
    if (!context.has_value()) context = 0;
    tests = ++std::any_cast<int&>(context);
    return text.find('!') != std::string::npos;
  }
  bool RequestWhole(const std::string& request, std::any&) const override {
    return request.find('.') != std::string::npos;
  }
  bool LateDataWhole(const std::string&, std::string_view data, std::any&) const override {
    late.emplace_back(data);
    return data.find('.') != std::string_view::npos;
  }
  void OnRequest(PoolState& st, int index) const override { handedUp.push_back(st.SocketBuffer[size_t(index)]); }
};

TEST(Pool, HandsTheRequestUpOnceAndItsConnectionsContextGoesWithIt) {
  TestServer t;
  BangReceiver bang;
  t.Connect(4);
  for (const char* piece : {"ab", "c!d", "e", "f."}) {
    t.sockets.elements[4].incoming = piece;
    OnDataArrival(t.st, 4, bang);
  }
  EXPECT_EQ(bang.tests, 2) << "tested at each arrival until complete, in one context";
  EXPECT_EQ(bang.handedUp, std::vector<std::string>{"abc!d"}) << "once, with all that had arrived";
  EXPECT_EQ(bang.late, (std::vector<std::string>{"e", "f."})) << "what follows is late data";
  EXPECT_TRUE(t.sockets.elements[4].whole) << "the receiver said the peer is done";
  EXPECT_EQ(t.st.SocketBuffer[4], "abc!d");

  KillConnection(t.st, 4);
  EXPECT_FALSE(t.st.SocketContext[4].has_value()) << "the context ends with its connection";
  EXPECT_TRUE(t.st.SocketBuffer[4].empty());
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

// With the pool full, waiting requests are taken in turn across
// addresses: the visitor who asks for one socket goes before the two
// addresses that ask for many, and those two then alternate.
TEST(Pool, WaitingRequestsAreTakenInTurnAcrossAddresses) {
  TestServer t;
  t.st.live.MaxConnectionsPerAddress = "0";
  for (intptr_t id = 1; id <= 70; ++id) {
    t.sockets.requestPeers[id] = id % 2 ? "10.0.1.1" : "10.0.2.1";  // 25 held and 10 waiting each
    OnConnectionRequest(t.st, id);
  }
  t.sockets.requestPeers[999] = "10.0.3.1";
  OnConnectionRequest(t.st, 999);
  ASSERT_EQ(t.st.WaitingRequests.size(), 21u);
  std::vector<std::string> taken;
  for (int i = 1; i <= 5; ++i) {
    KillConnection(t.st, i);
    t.host.RunDeferred();
    taken.push_back(t.st.SocketPeer[size_t(i)]);
  }
  EXPECT_EQ(taken[0], "10.0.3.1") << "the one who asks for least goes first";
  EXPECT_NE(taken[1], taken[2]) << "one from each address before a second from any";
  EXPECT_NE(taken[3], taken[4]);
}

// While requests wait, a serving socket whose request is not complete 5
// seconds after its accept is cut; with nobody waiting it is left to the
// 30-second sweep.
TEST(Pool, SlowRequestsAreCutWhileOthersWait) {
  TestServer t;
  for (int i = 1; i <= t.st.SocketCount; ++i) {
    t.sockets.requestPeers[i] = "10.0.1." + std::to_string(i);
    OnConnectionRequest(t.st, i);
  }
  t.host.tick += 5001;
  CutSlowRequests(t.st);
  EXPECT_EQ(t.sockets.elements[1].state, kConnected) << "nobody waits";
  t.sockets.requestPeers[100] = "10.0.9.9";
  OnConnectionRequest(t.st, 100);
  t.st.SocketDispatched[2] = true;  // its request is complete: being answered
  CutSlowRequests(t.st);
  t.host.RunDeferred();
  EXPECT_EQ(t.sockets.elements[2].state, kConnected) << "a request being answered is not cut";
  EXPECT_TRUE(t.st.WaitingRequests.empty()) << "the waiting request took a socket cut";
  EXPECT_EQ(t.st.TotalConnections, t.st.SocketCount + 1);
}

// Short of descriptors, the listener takes nothing from the system's
// backlog, where the 5-second cut never looks: the pool cuts, four times a
// second, the oldest incomplete requests (a second old at least) of the
// addresses holding most, on sockets or waiting, so that descriptors come
// free and the backlog moves.
TEST(Pool, ShortOfDescriptorsTheAddressesHoldingMostGiveUpTheirOldest) {
  TestServer t;
  t.st.live.MaxConnectionsPerAddress = "0";
  t.st.live.TrustedProxy = "10.0.7.7";
  const std::string greedy = "10.0.1.1", proxy = "10.0.7.7", visitor = "10.0.9.9";
  intptr_t id = 1;
  // 5 addresses of one socket each, the oldest of all; then the proxy with
  // 10 sockets, and the greedy address with 35 sockets and 10 waiting.
  for (; id <= 5; ++id) {
    t.sockets.requestPeers[id] = "10.0.2." + std::to_string(id);
    OnConnectionRequest(t.st, id);
  }
  t.host.tick += 500;
  for (; id <= 15; ++id) {
    t.sockets.requestPeers[id] = proxy;
    OnConnectionRequest(t.st, id);
  }
  for (; id <= 60; ++id) {
    t.sockets.requestPeers[id] = greedy;
    OnConnectionRequest(t.st, id);
  }
  ASSERT_EQ(t.st.WaitingRequests.size(), 10u);
  int answered = 0;  // the greedy one's first socket: its request is being answered
  for (int i = 1; i <= t.st.SocketCount && !answered; ++i) answered = t.st.SocketPeer[size_t(i)] == greedy ? i : 0;
  t.st.SocketDispatched[size_t(answered)] = true;
  t.host.tick += 2000;
  t.sockets.requestPeers[99] = visitor;
  OnConnectionRequest(t.st, 99);

  const auto holding = [&t](const std::string& peer) {
    int n = 0;
    for (const std::string& p : t.st.SocketPeer) n += p == peer;
    for (const auto& w : t.st.WaitingRequests) n += w.peer == peer;
    return n;
  };
  CutSlowRequests(t.st);
  t.host.RunDeferred();
  EXPECT_EQ(holding(greedy), 45 - 11)
      << "enough descriptors: a serving socket for each of the 11 requests waiting, of the address holding most";
  EXPECT_EQ(holding(proxy), 10);
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(holding("10.0.2." + std::to_string(n)), 1) << "older, but holding one";
  EXPECT_TRUE(t.st.WaitingRequests.empty()) << "the waiting ones took the sockets cut";

  t.sockets.shortOfDescriptors = true;
  CutSlowRequests(t.st);
  bool whole = true;
  for (int i = 1; i <= t.st.SocketCount; ++i) {
    if (t.sockets.elements[size_t(i)].state == kClosed) whole = whole && t.sockets.elements[size_t(i)].whole;
  }
  EXPECT_TRUE(whole) << "a socket cut is marked done, so that its descriptor goes at once";
  t.host.RunDeferred();
  EXPECT_EQ(holding(greedy), 45 - 11 - 8) << "8 at a time (61 held / 16 is less), all from the address holding most";
  EXPECT_EQ(holding(proxy), 10) << "a trusted proxy is left alone";
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(holding("10.0.2." + std::to_string(n)), 1) << "older, but holding one";
  EXPECT_EQ(t.sockets.elements[size_t(answered)].state, kConnected) << "a request being answered is not cut";
  bool visitorServed = false;
  for (int i = 1; i <= t.st.SocketCount; ++i) visitorServed = visitorServed || t.st.SocketPeer[size_t(i)] == visitor;
  EXPECT_TRUE(visitorServed) << "the visitor took a socket cut, first of those waiting";

  CutSlowRequests(t.st);
  t.host.RunDeferred();
  EXPECT_EQ(holding(greedy), 45 - 11 - 16) << "and again at the next run";
  EXPECT_EQ(holding(proxy), 10);

  // Nobody holds more than one, and every request is younger than a
  // second: nothing is cut.
  TestServer young;
  young.sockets.shortOfDescriptors = true;
  for (intptr_t n = 1; n <= 5; ++n) {
    young.sockets.requestPeers[n] = "10.0.3." + std::to_string(n);
    OnConnectionRequest(young.st, n);
  }
  young.host.tick += 999;
  CutSlowRequests(young.st);
  int open = 0;
  for (int i = 1; i <= young.st.SocketCount; ++i) open += young.sockets.elements[size_t(i)].state == kConnected;
  EXPECT_EQ(open, 5);
  young.host.tick += 1;
  CutSlowRequests(young.st);
  open = 0;
  for (int i = 1; i <= young.st.SocketCount; ++i) open += young.sockets.elements[size_t(i)].state == kConnected;
  EXPECT_EQ(open, 0) << "a second old, the oldest go, 8 at least";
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

    // With the pool full they wait as anyone does, and a freed socket goes
    // to the next of them: no limit holds them back there either.
    const intptr_t last = intptr_t(t.st.SocketCount) + 2;
    for (intptr_t id = 31; id <= last; ++id) {
      t.sockets.requestPeers[id] = "10.0.0.9";
      OnConnectionRequest(t.st, id);
    }
    EXPECT_EQ(HeldBy(t, "10.0.0.9"), t.st.SocketCount);
    ASSERT_EQ(t.st.WaitingRequests.size(), 2u);
    KillConnection(t.st, 1);
    t.host.RunDeferred();
    EXPECT_EQ(HeldBy(t, "10.0.0.9"), t.st.SocketCount) << "the freed socket takes a waiting request";
    ASSERT_EQ(t.st.WaitingRequests.size(), 1u);
    EXPECT_EQ(t.st.WaitingRequests.front().id, last);
  }
}

}  // namespace
}  // namespace pvx
