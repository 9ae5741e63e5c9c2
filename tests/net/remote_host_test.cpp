// The remote host text behind a reverse proxy: the forwarded address is
// taken only from a trusted proxy's connection, and only when it is one.
#include "net/remote_host.h"

#include <gtest/gtest.h>

#include "support/fakes.h"

namespace pvx {
namespace {

TEST(LastForwardedAddress, TheLastAddressOfTheHeaderBlock) {
  struct Case {
    const char* request;
    const char* address;
    const char* why;
  } cases[] = {
      {"POST /FORUM.X HTTP/1.0\r\nX-Forwarded-For: 203.0.113.9\r\n\r\n", "203.0.113.9", "one address"},
      {"POST /FORUM.X HTTP/1.0\r\nx-forwarded-for:198.51.100.1, 203.0.113.9\r\n\r\n", "203.0.113.9",
       "the proxy appends the address it saw; earlier ones the client may have made up"},
      {"POST / HTTP/1.0\r\nX-Forwarded-For: 10.0.0.1\r\nHost: x\r\nX-FORWARDED-FOR: 10.0.0.2\r\n\r\n",
       "10.0.0.2", "of several headers the last one counts"},
      {"POST / HTTP/1.0\r\nX-Forwarded-For: 2001:db8::7\r\n\r\n", "2001:db8::7", "IPv6"},
      {"POST / HTTP/1.0\r\nX-Forwarded-For: [2001:db8::7]\r\n\r\n", "2001:db8::7", "IPv6 in brackets"},
      {"POST / HTTP/1.0\r\nX-Forwarded-For: ::ffff:192.0.2.5\r\n\r\n", "192.0.2.5",
       "an IPv4 address mapped into IPv6 is written as the socket layer writes a peer"},
      {"POST / HTTP/1.0\r\nX-Forwarded-For: fe80::1%<b>x</b>\r\n\r\n", "fe80::1",
       "a scope is free text and is dropped"},
      {"POST / HTTP/1.0\r\nX-Forwarded-For: <script>alert(1)</script>\r\n\r\n", "",
       "no address: nothing to show in a page"},
      {"POST / HTTP/1.0\r\nX-Forwarded-For: 203.0.113.9, \r\n\r\n", "", "an empty last entry"},
      {"POST / HTTP/1.0\r\nHost: x\r\n\r\nX-Forwarded-For: 203.0.113.9\r\n", "",
       "the same words in the body are no header"},
      {"GET / HTTP/1.0\r\nX-Forwarded-For: 203.0.113.9", "", "a header line still arriving"},
      {"POST / HTTP/1.0\r\nX-Forwarded-Forward: 203.0.113.9\r\n\r\n", "", "another header"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LastForwardedAddress(c.request), c.address) << c.why;
  }
}

// The peer is matched as an address and not as text, which is why "0:0:0:0:0:0:0:1" in the setting
// accepts the peer "::1". A bare State on the two fakes is enough, because only the setting and
// the peer text vary.
TEST(IsTrustedProxy, AddressesOfTheSetting) {
  test::FakeHost host;
  test::FakeSocketLayer sockets;
  State st{host, sockets};
  struct Case {
    const char* setting;
    const char* peer;
    bool trusted;
    const char* why;
  } cases[] = {
      {"", "127.0.0.1", false, "no setting: nobody"},
      {"127.0.0.1", "127.0.0.1", true, "the one proxy"},
      {"127.0.0.1", "127.0.0.2", false, "another peer"},
      {"10.0.0.1, 127.0.0.1", "127.0.0.1", true, "in a list, with spaces"},
      {"10.0.0.1,127.0.0.1", "10.0.0.1", true, "without spaces"},
      {"::1", "::1", true, "IPv6"},
      {"0:0:0:0:0:0:0:1", "::1", true, "the same address written otherwise"},
      {"127.0.0.1", "::ffff:127.0.0.1", true, "an IPv4 peer seen through an IPv6 socket"},
      {"nonsense, 127.0.0.1", "127.0.0.1", true, "an entry that is no address is passed over"},
      {"127.0.0.1", "", false, "no peer (a closed connection)"},
  };
  for (const Case& c : cases) {
    // One State serves all the cases, so the answer has to follow the setting as it stands at each
    // call. A list kept from the first case, which is empty, would fail the second.
    st.live.TrustedProxy = c.setting;
    EXPECT_EQ(IsTrustedProxy(st, c.peer), c.trusted) << c.why;
  }
}

// RemoteHostText draws on two places for a socket: the peer address in the socket layer and the
// request text in SocketBuffer. The header replaces the peer only when the peer is trusted and the
// header yields an address; otherwise the peer's own address is shown.
TEST(RemoteHostText, ForwardedOnlyForATrustedPeer) {
  test::TestServer ts;
  State& st = ts.st;
  // The first three cases share this request, so their different results can come only from the
  // setting and the peer.
  const std::string forwarded = "POST /FORUM.X HTTP/1.0\r\nX-Forwarded-For: 203.0.113.9\r\n\r\nUniqueID=x";
  struct Case {
    const char* setting;
    const char* peer;
    std::string request;
    const char* shown;
    const char* why;
  } cases[] = {
      {"", "127.0.0.1", forwarded, "127.0.0.1", "without TrustedProxy the header is ignored"},
      {"127.0.0.1", "127.0.0.1", forwarded, "203.0.113.9", "from the proxy: the visitor's address"},
      {"127.0.0.1", "127.0.0.2", forwarded, "127.0.0.2", "from anyone else the header is ignored"},
      {"127.0.0.1", "127.0.0.1", "POST /FORUM.X HTTP/1.0\r\n\r\nx", "127.0.0.1",
       "the proxy's own request, without the header"},
      {"127.0.0.1", "127.0.0.1", "POST / HTTP/1.0\r\nX-Forwarded-For: junk\r\n\r\nx", "127.0.0.1",
       "a forwarded text that is no address"},
  };
  for (const Case& c : cases) {
    st.live.TrustedProxy = c.setting;
    // Peer, buffer and setting are all overwritten in each round, so no case inherits from the one
    // before.
    ts.sockets.elements.at(3).remote = c.peer;
    st.SocketBuffer.at(3) = c.request;
    EXPECT_EQ(RemoteHostText(st, 3), c.shown) << c.why;
  }
  // With a proxy trusted, the empty results below come from the index alone. Serving sockets run
  // from 1 to SocketCount, so 0 and SocketCount + 1 are the nearest values outside on either side.
  st.live.TrustedProxy = "127.0.0.1";
  EXPECT_EQ(RemoteHostText(st, 0), "") << "the operator has no remote host";
  EXPECT_EQ(RemoteHostText(st, st.SocketCount + 1), "") << "no such socket";
}

}  // namespace
}  // namespace pvx
