#include "net/remote_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstring>


namespace pvx {

namespace {

constexpr std::string_view kForwardedFor = "x-forwarded-for:";

bool StartsWithNoCase(std::string_view text, std::string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (size_t i = 0; i < lowerPrefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != lowerPrefix[i]) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// An IP address as 16 bytes: IPv6, with IPv4 addresses mapped into it.
using Address = std::array<unsigned char, 16>;

bool IsMappedV4(const Address& a) {
  static constexpr unsigned char kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(a.data(), kPrefix, sizeof kPrefix) == 0;
}

// Reads an IPv4 address in dotted form or an IPv6 one ("[v6]" too); false
// for anything else. A scope ("%eth0") is dropped: it is free text, and
// the address is shown in pages as it stands.
bool ParseAddress(std::string_view text, Address& address) {
  text = TrimBlanks(text);
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  text = text.substr(0, text.find('%'));
  if (text.empty() || text.size() > INET6_ADDRSTRLEN) return false;
  const std::string plain(text);
  in_addr v4{};
  if (::inet_pton(AF_INET, plain.c_str(), &v4) == 1) {
    address.fill(0);
    address[10] = address[11] = 0xff;
    std::memcpy(address.data() + 12, &v4, 4);
    return true;
  }
  return ::inet_pton(AF_INET6, plain.c_str(), address.data()) == 1;
}

// As the socket layer writes a peer: an IPv4 address in dotted form, also
// one mapped into IPv6.
std::string AddressText(const Address& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (IsMappedV4(address)) {
    ::inet_ntop(AF_INET, address.data() + 12, text, sizeof text);
  } else {
    ::inet_ntop(AF_INET6, address.data(), text, sizeof text);
  }
  return text;
}

}  // namespace

bool IsTrustedProxy(const PoolState& st, std::string_view peerAddress) {
  const std::string& proxies = st.live.TrustedProxy;
  if (proxies.empty()) return false;
  Address peer;
  if (!ParseAddress(peerAddress, peer)) return false;
  std::string_view rest = proxies;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    Address proxy;
    if (ParseAddress(item, proxy) && proxy == peer) return true;
  }
  return false;
}

std::string LastForwardedAddress(std::string_view request) {
  // Only whole header lines count: the body, and a line still arriving,
  // are no part of the header.
  const size_t blank = request.find("\r\n\r\n");
  if (blank != std::string_view::npos) request = request.substr(0, blank + 2);
  std::string_view last;
  size_t from = request.find('\n');  // the request line is no header
  while (from != std::string_view::npos) {
    const size_t start = from + 1;
    const size_t end = request.find('\n', start);
    if (end == std::string_view::npos) break;
    const std::string_view line = request.substr(start, end - start);
    if (StartsWithNoCase(line, kForwardedFor)) {
      const std::string_view value = line.substr(kForwardedFor.size());
      const size_t comma = value.rfind(',');
      last = comma == std::string_view::npos ? value : value.substr(comma + 1);
    }
    from = end;
  }
  Address address;
  if (!ParseAddress(last, address)) return {};
  return AddressText(address);
}

std::string RemoteHostText(const PoolState& st, int index) {
  if (index < 1 || index > st.TCPIP->Count()) return {};
  std::string peer = st.TCPIP->RemoteHost(index);
  if (st.live.TrustedProxy.empty() || size_t(index) >= st.SocketBuffer.size()) return peer;
  if (!IsTrustedProxy(st, peer)) return peer;
  std::string forwarded = LastForwardedAddress(st.SocketBuffer[size_t(index)]);
  return forwarded.empty() ? peer : forwarded;
}

}  // namespace pvx
