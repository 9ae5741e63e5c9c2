/*
 * Works out which address a connection is shown under. RemoteHostText starts from the socket's
 * peer and looks into the buffered request only when that peer matches the TrustedProxy list. Both
 * the list and the forwarded header go through ParseAddress, so addresses are compared as values
 * and not as spelled. ReadRequestFrom gathers the result with the connection's serial into a copy
 * that outlives the socket.
 */
#include "net/remote_host.h"

#include <optional>

#include "base/address.h"
#include "base/http_request.h"
#include "base/text.h"

namespace pvx {

namespace {

// Reads an IP address as a header or the proxy list writes it: blanks
// around it, "[v6]" too; a scope ("%eth0") is dropped.
std::optional<IpAddress> ParseAddress(std::string_view text) {
  return ParseIpAddress(TrimBlanks(text), kInBrackets | kWithScope);
}

}  // namespace

bool AddressInList(std::string_view list, std::string_view address) {
  if (list.empty()) return false;
  const std::optional<IpAddress> peer = ParseAddress(address);
  if (!peer) return false;
  std::string_view rest = list;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    // An item that is no address parses to nullopt, which never equals `peer`, known to hold a
    // value here; a stray comma or typo therefore matches nobody.
    if (ParseAddress(item) == peer) return true;
  }
  return false;
}

bool IsTrustedProxy(const PoolState& st, std::string_view peerAddress) {
  return AddressInList(st.live.TrustedProxy, peerAddress);
}

std::string LastForwardedAddress(std::string_view request) {
  // Only whole header lines count: the body, and a line still arriving,
  // are no part of the header.
  std::string_view last;
  EachHeaderLine(request, [&last](std::string_view line) {
    HeaderLine header;
    if (SplitHeaderLine(line, header) && SameInAnyCase(header.name, "X-Forwarded-For")) {
      const size_t comma = header.value.rfind(',');
      // Each further header line overwrites `last`, so lines "a, b" and then "c, d" leave " d";
      // the blank goes in ParseAddress. The view points into `request`, which outlives it.
      last = comma == std::string_view::npos ? header.value : header.value.substr(comma + 1);
    }
    return true;
  });
  const std::optional<IpAddress> address = ParseAddress(last);
  return address ? AddressText(*address) : std::string();
}

std::string RemoteHostText(const PoolState& st, int index) {
  if (index < 1 || index > st.TCPIP->Count()) return {};
  std::string peer = st.TCPIP->RemoteHost(index);
  // An empty setting ends here, before any parsing; the size test guards the SocketBuffer access
  // below.
  if (st.live.TrustedProxy.empty() || size_t(index) >= st.SocketBuffer.size()) return peer;
  if (!IsTrustedProxy(st, peer)) return peer;
  std::string forwarded = LastForwardedAddress(st.SocketBuffer[size_t(index)]);
  return forwarded.empty() ? peer : forwarded;
}

RequestFrom ReadRequestFrom(const PoolState& st, int index) {
  RequestFrom from;
  from.index = index;
  // An index outside the table leaves serial 0, which NextSerial, starting at 1, does not begin
  // with.
  if (index >= 0 && size_t(index) < st.SocketSerial.size()) from.serial = st.SocketSerial[size_t(index)];
  if (index >= 1 && index <= st.TCPIP->Count()) from.peer = st.TCPIP->DefaultValue(index);
  from.address = RemoteHostText(st, index);
  from.local = st.TCPIP->LocalAddress(index < 0 || index > st.TCPIP->Count() ? 0 : index);
  return from;
}

}  // namespace pvx
