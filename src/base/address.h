// IP addresses written as text: one reading for the settings file, the
// ban file, the operator's commands and the proxy's header.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace pvx {

// An address as 16 bytes: IPv6, with an IPv4 address mapped into it
// (::ffff:a.b.c.d), so that "127.0.0.1" and "::ffff:127.0.0.1" are equal.
struct IpAddress {
  std::array<unsigned char, 16> bytes{};

  bool IsV4() const;  // an IPv4 address, or one mapped into IPv6
  bool operator==(const IpAddress&) const = default;
};

// What a reading takes beyond the bare address; flags to combine.
enum AddressExtras : unsigned {
  kBareAddress = 0,
  kInBrackets = 1,  // "[::1]" as well as "::1"
  kWithScope = 2,   // a scope after "%" ("fe80::1%eth0") is read past and dropped
};

// Reads `text`, nothing around it: an IPv4 address in dotted form
// ("127.0.0.1") or an IPv6 one ("::1", "::ffff:127.0.0.1"), as inet_pton
// reads them, and the extras asked for (brackets are taken off before the
// scope is cut). nullopt for anything else, a text holding a NUL too.
std::optional<IpAddress> ParseIpAddress(std::string_view text, unsigned extras = kBareAddress);

inline bool IsIpAddress(std::string_view text, unsigned extras = kBareAddress) {
  return ParseIpAddress(text, extras).has_value();
}

// The address as the socket layer writes a peer's: an IPv4 address (also
// one mapped into IPv6) in dotted form, any other in the shortest IPv6
// form ("::1").
std::string AddressText(const IpAddress& address);

// `text` read bare and written as AddressText writes it ("0:0::1" gives
// "::1", "::ffff:10.0.0.1" gives "10.0.0.1"); empty when it is no address.
std::string CanonicalAddress(std::string_view text);

}  // namespace pvx
