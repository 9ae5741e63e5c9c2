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

// An address or a network: the addresses whose first `prefix` bits (of the
// 16 bytes) are those of `base`, the bits after them zero in `base`.
struct AddressRange {
  IpAddress base;
  int prefix = 128;

  bool Contains(const IpAddress& address) const;
  bool operator==(const AddressRange&) const = default;
};

// The narrowest a network may be written as: /16 for IPv4, /32 for IPv6.
inline constexpr int kWidestV4Prefix = 16;
inline constexpr int kWidestV6Prefix = 32;

// Reads a bare address (a range of one) or an address, "/" and a prefix
// length in decimal: "203.0.113.0/24" (16 to 32), "2001:db8::/48" (32 to
// 128). Bits after the prefix are cleared ("203.0.113.7/24" is
// "203.0.113.0/24"). An IPv6 network wider than /112 that holds the IPv4
// addresses mapped into IPv6 is refused, being wider than /16 of them.
// nullopt for anything else.
std::optional<AddressRange> ParseAddressRange(std::string_view text);

// An address alone as AddressText writes it, a network as its first
// address, "/" and the prefix as written for its kind ("10.1.0.0/16").
std::string RangeText(const AddressRange& range);

// `text` read by ParseAddressRange and written by RangeText; empty when it
// is neither an address nor a network.
std::string CanonicalRange(std::string_view text);

// The network an address belongs to, for the limits per network: the /24
// of an IPv4 address, the /64 of an IPv6 one; any other text is its own.
std::string NetworkOf(const std::string& address);

}  // namespace pvx
