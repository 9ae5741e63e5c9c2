/*
 * Turns address text into one 16-byte form and back, and tests whether an address lies in a prefix
 * range. IPv4 is held as its IPv6-mapped form, so both families share the same comparison code and
 * prefixes count over 128 bits. Parsing yields nullopt on bad text, and the canonical functions
 * turn that into an empty string. NetworkOf works apart from this, straight from text to text.
 */
#include "base/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace pvx {

namespace {

constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

}  // namespace

bool IpAddress::IsV4() const { return std::equal(kMappedPrefix, kMappedPrefix + 12, bytes.begin()); }

std::optional<IpAddress> ParseIpAddress(std::string_view text, unsigned extras) {
  // Brackets come off before the scope is cut, so "[fe80::1%eth0]" with both extras becomes
  // "fe80::1". "[]" is too short to be stripped and then fails to parse.
  if ((extras & kInBrackets) && text.size() > 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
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

// Compares whole bytes first, then the leftover high bits: prefix 100 means 12 bytes and mask 0xf0
// on the next. A prefix of 128 leaves no rest and returns before bytes[16] would be read.
bool AddressRange::Contains(const IpAddress& address) const {
  const int whole = prefix / 8;
  if (!std::equal(base.bytes.begin(), base.bytes.begin() + whole, address.bytes.begin())) return false;
  const int rest = prefix % 8;
  if (rest == 0) return true;
  const unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (base.bytes[whole] & mask) == (address.bytes[whole] & mask);
}

std::optional<AddressRange> ParseAddressRange(std::string_view text) {
  const size_t slash = text.find('/');
  AddressRange range;
  const std::optional<IpAddress> base = ParseIpAddress(text.substr(0, slash));
  if (!base) return std::nullopt;
  range.base = *base;
  if (slash == std::string_view::npos) return range;
  const std::string_view digits = text.substr(slash + 1);
  // At most three digits keeps length at 999 or below, so the sum cannot overflow.
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  int length = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    length = length * 10 + (c - '0');
  }
  // Which kind the text wrote decides the prefix's scale, not the bytes
  // ("::ffff:10.0.0.0/120" is IPv6 text).
  const bool v4Text = text.substr(0, slash).find(':') == std::string_view::npos;
  if (v4Text) {
    if (length < kWidestV4Prefix || length > 32) return std::nullopt;
    range.prefix = 96 + length;
  } else {
    if (length < kWidestV6Prefix || length > 128) return std::nullopt;
    range.prefix = length;
    const AddressRange mapped{IpAddress{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}}, 96};
    // An IPv6 range that covers the mapped block, or lies inside it, also matches IPv4 peers, so
    // it must be as narrow as IPv4 text has to be.
    const bool holdsMapped = length <= 96 ? AddressRange{range.base, length}.Contains(mapped.base)
                                          : mapped.Contains(range.base);
    if (holdsMapped && length < 96 + kWidestV4Prefix) return std::nullopt;
  }
  for (int bit = range.prefix; bit < 128; ++bit) {
    range.base.bytes[size_t(bit / 8)] &= static_cast<unsigned char>(~(0x80 >> (bit % 8)));
  }
  return range;
}

std::string RangeText(const AddressRange& range) {
  const std::string address = AddressText(range.base);
  if (range.prefix == 128) return address;
  return address + "/" + std::to_string(range.base.IsV4() ? range.prefix - 96 : range.prefix);
}

std::string CanonicalRange(std::string_view text) {
  const std::optional<AddressRange> range = ParseAddressRange(text);
  return range ? RangeText(*range) : std::string();
}

std::string NetworkOf(const std::string& address) {
  std::string plain = address.substr(0, address.find('%'));
  if (!plain.empty() && plain.front() == '[' && plain.back() == ']') plain = plain.substr(1, plain.size() - 2);
  unsigned char bytes[16];
  if (::inet_pton(AF_INET, plain.c_str(), bytes) == 1) {
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + ".0/24";
  }
  if (::inet_pton(AF_INET6, plain.c_str(), bytes) == 1) {
    char text[INET6_ADDRSTRLEN] = {};
    std::memset(bytes + 8, 0, 8);
    ::inet_ntop(AF_INET6, bytes, text, sizeof text);
    return std::string(text) + "/64";
  }
  return address;
}

}  // namespace pvx
