/*
 * Turns address text into 16 bytes and back, so that different spellings of one address compare
 * equal. ParseIpAddress stores IPv4 behind the mapped prefix, AddressText looks for that prefix to
 * choose the form, and CanonicalAddress runs one after the other.
 */
#include "base/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace pvx {

namespace {

constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

}  // namespace

bool IpAddress::IsV4() const { return std::equal(kMappedPrefix, kMappedPrefix + 12, bytes.begin()); }

std::optional<IpAddress> ParseIpAddress(std::string_view text, unsigned extras) {
  if ((extras & kInBrackets) && text.size() > 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  // Cut after the brackets are off, so "[fe80::1%eth0]" gives "fe80::1", while "[fe80::1]%eth0"
  // keeps its brackets and is refused.
  if (extras & kWithScope) text = text.substr(0, text.find('%'));
  // inet_pton reads up to a NUL: "10.0.0.1" followed by a NUL and more
  // would pass as an address that no peer ever has.
  if (text.empty() || text.size() > INET6_ADDRSTRLEN || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string plain(text);
  IpAddress address;
  in_addr v4{};
  if (::inet_pton(AF_INET, plain.c_str(), &v4) == 1) {
    std::copy(kMappedPrefix, kMappedPrefix + 12, address.bytes.begin());
    std::memcpy(address.bytes.data() + 12, &v4, 4);
    return address;
  }
  if (::inet_pton(AF_INET6, plain.c_str(), address.bytes.data()) == 1) return address;
  return std::nullopt;
}

std::string AddressText(const IpAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  const bool v4 = address.IsV4();
  const char* written = v4 ? ::inet_ntop(AF_INET, address.bytes.data() + 12, text, sizeof text)
                           : ::inet_ntop(AF_INET6, address.bytes.data(), text, sizeof text);
  return written != nullptr ? std::string(text) : std::string();
}

std::string CanonicalAddress(std::string_view text) {
  const std::optional<IpAddress> address = ParseIpAddress(text);
  return address ? AddressText(*address) : std::string();
}

}  // namespace pvx
