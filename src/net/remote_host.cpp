#include "net/remote_host.h"

#include <QHostAddress>
#include <QString>

#include "server/text.h"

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

// Reads an IPv4 or IPv6 address ("[v6]" too); false for anything else. A
// scope ("%eth0") is dropped: it is free text, and the address is shown in
// pages as it stands.
bool ParseAddress(std::string_view text, QHostAddress& address) {
  text = TrimBlanks(text);
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  if (text.empty() || text.size() > 64) return false;
  if (!address.setAddress(QString::fromLatin1(text.data(), qsizetype(text.size())))) return false;
  address.setScopeId(QString());
  return true;
}

// As the socket layer writes a peer: an IPv4 address in dotted form, also
// one mapped into IPv6.
std::string AddressText(const QHostAddress& address) {
  bool isV4 = false;
  const quint32 v4 = address.toIPv4Address(&isV4);
  if (isV4) return QHostAddress(v4).toString().toStdString();
  return address.toString().toStdString();
}

}  // namespace

bool IsTrustedProxy(const State& st, std::string_view peerAddress) {
  const std::string& proxies = st.live.TrustedProxy;
  if (proxies.empty()) return false;
  QHostAddress peer;
  if (!ParseAddress(peerAddress, peer)) return false;
  std::string_view rest = proxies;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    QHostAddress proxy;
    if (ParseAddress(item, proxy) && proxy.isEqual(peer, QHostAddress::TolerantConversion)) return true;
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
  QHostAddress address;
  if (!ParseAddress(last, address)) return {};
  return AddressText(address);
}

std::string RemoteHostText(const State& st, int index) {
  if (!st.TCPIP || index < 1 || index > st.TCPIP->Count()) return {};
  std::string peer = st.TCPIP->RemoteHost(index);
  if (st.live.TrustedProxy.empty() || size_t(index) >= st.SocketBuffer.size()) return peer;
  if (!IsTrustedProxy(st, peer)) return peer;
  std::string forwarded = LastForwardedAddress(st.SocketBuffer[size_t(index)]);
  return forwarded.empty() ? peer : forwarded;
}

}  // namespace pvx
