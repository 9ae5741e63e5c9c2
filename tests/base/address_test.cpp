// The one reading of IP addresses written as text.
#include "base/address.h"

#include <gtest/gtest.h>

#include <string>

namespace pvx {
namespace {

using namespace std::string_literals;

// Puts each text through ParseIpAddress, IsIpAddress and, where no extras are allowed,
// CanonicalAddress, so that the three cannot come to differ in what they accept.
TEST(Address, ReadingAndWriting) {
  struct Case {
    // A std::string and not a char pointer, since one case holds a NUL inside its text.
    std::string text;
    unsigned extras;
    const char* written;  // as AddressText writes it; "" where it is no address
    const char* why;
  };
  // The extras are bits: with both set, a text may have brackets, a scope, both or neither.
  const unsigned kBoth = kInBrackets | kWithScope;
  const Case cases[] = {
      {"127.0.0.1", kBareAddress, "127.0.0.1", "IPv4 in dotted form"},
      {"::1", kBareAddress, "::1", "IPv6"},
      {"0:0:0:0:0:0:0:1", kBareAddress, "::1", "IPv6 is written in its shortest form"},
      {"2001:DB8::A", kBareAddress, "2001:db8::a", "hex digits in either case, written small"},
      {"::ffff:10.0.0.1", kBareAddress, "10.0.0.1", "IPv4 mapped into IPv6 is written as IPv4"},
      {"::10.0.0.1", kBareAddress, "::10.0.0.1", "only the mapped form is written as IPv4"},
      {"", kBoth, "", "empty"},
      {"1.2.3", kBareAddress, "", "three parts"},
      {"256.0.0.1", kBareAddress, "", "a part over 255"},
      {"1.2.3.4:80", kBareAddress, "", "a port is no part of an address"},
      {"localhost", kBoth, "", "a name"},
      {" 127.0.0.1", kBareAddress, "", "blanks are the caller's to trim"},
      {"127.0.0.1\0junk"s, kBoth, "", "a NUL ends the text for inet_pton: refused, not read as 127.0.0.1"},
      {"1:" + std::string(50, '0'), kBareAddress, "", "longer than any address"},
      {"[::1]", kBareAddress, "", "brackets only where asked for"},
      {"[::1]", kInBrackets, "::1", "brackets taken off"},
      {"[10.0.0.1]", kInBrackets, "10.0.0.1", "IPv4 in brackets too"},
      {"[]", kInBrackets, "", "nothing in the brackets"},
      {"[::1", kInBrackets, "", "an unclosed bracket"},
      {"fe80::1%eth0", kBareAddress, "", "a scope only where asked for"},
      {"fe80::1%eth0", kWithScope, "fe80::1", "the scope is dropped"},
      {"10.0.0.1%x", kWithScope, "10.0.0.1", "after IPv4 too"},
      {"%eth0", kWithScope, "", "a scope alone"},
      {"[fe80::1%eth0]", kBoth, "fe80::1", "the brackets come off before the scope is cut"},
      {"[fe80::1%eth0]", kWithScope, "", "brackets not asked for"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::optional<IpAddress> address = ParseIpAddress(c.text, c.extras);
    EXPECT_EQ(address.has_value(), *c.written != '\0');
    EXPECT_EQ(IsIpAddress(c.text, c.extras), address.has_value());
    // A text that was wrongly refused has already failed above; the check keeps the empty optional
    // from being read.
    if (address) {
      EXPECT_EQ(AddressText(*address), c.written);
    }
    // CanonicalAddress is given no extras, so it can be compared only with the cases that allow
    // none. For a refused text it returns an empty string, which is what `written` holds there.
    if (c.extras == kBareAddress) {
      EXPECT_EQ(CanonicalAddress(c.text), c.written);
    }
  }
}

// Equality goes by the address and not by the text it was read from, so a comparison of two
// IpAddress values needs no rewriting of the mapped form first.
TEST(Address, IPv4AndItsMappedFormAreOneAddress) {
  const std::optional<IpAddress> v4 = ParseIpAddress("127.0.0.1");
  const std::optional<IpAddress> mapped = ParseIpAddress("::FFFF:127.0.0.1");
  // Stops the test if either text was refused, as the lines below read both optionals.
  ASSERT_TRUE(v4 && mapped);
  EXPECT_EQ(*v4, *mapped);
  EXPECT_TRUE(v4->IsV4());
  EXPECT_NE(*v4, *ParseIpAddress("127.0.0.2"));
  EXPECT_NE(*v4, *ParseIpAddress("::127.0.0.1")) << "the IPv4-compatible form is IPv6";
  EXPECT_FALSE(ParseIpAddress("::1")->IsV4());
}

// CanonicalRange returns the range as text, or an empty string where it is refused. A prefix on
// mapped IPv4 counts from the start of the 128 bits, so 96 comes off it: /120 becomes /24, while
// /104 becomes /8 and is refused as wider than /16.
TEST(Address, RangesReadWrittenAndWithinWidth) {
  struct Case {
    const char* text;
    const char* written;  // empty: refused
    const char* why;
  };
  const Case cases[] = {
      {"203.0.113.0/24", "203.0.113.0/24", "an IPv4 network"},
      {"203.0.113.77/24", "203.0.113.0/24", "bits after the prefix cleared"},
      {"10.1.255.255/16", "10.1.0.0/16", "the widest IPv4 network"},
      {"10.1.0.0/15", "", "wider than /16"},
      {"10.0.0.9/32", "10.0.0.9", "a network of one is the address"},
      {"10.0.0.9", "10.0.0.9", "an address alone"},
      {"10.0.0.0/33", "", "beyond 32 bits"},
      {"2001:db8::/48", "2001:db8::/48", "an IPv6 network"},
      {"2001:DB8:0:0:1::/32", "2001:db8::/32", "the widest IPv6 network"},
      {"2001:db8::/31", "", "wider than /32"},
      {"::1/128", "::1", "an IPv6 network of one"},
      {"::ffff:10.0.0.0/120", "10.0.0.0/24", "mapped IPv4 written as IPv6"},
      {"::ffff:10.0.0.0/104", "", "all of 10/8 in IPv6 text: wider than /16 of IPv4"},
      {"::/32", "", "holds every mapped IPv4 address"},
      {"10.0.0.0/", "", "no length"},
      {"10.0.0.0/+8", "", "a sign"},
      {"10.0.0.0/24 ", "", "a space after"},
      {"10.0.0.0/0024", "", "too many digits"},
      {"/24", "", "no address"},
      {"10.0.0.0/24/24", "", "two lengths"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(CanonicalRange(c.text), c.written);
  }
}

// Contains is tried at both ends of a range and just outside them.
TEST(Address, RangeHoldsItsAddressesOnly) {
  // A /22 fixes 16 bits and then the upper 6 of the third byte. With 100 there, the 2 free bits
  // give 100 to 103, so 99 and 104 are outside.
  const AddressRange net = *ParseAddressRange("198.51.100.0/22");
  EXPECT_TRUE(net.Contains(*ParseIpAddress("198.51.100.0")));
  EXPECT_TRUE(net.Contains(*ParseIpAddress("198.51.103.255")));
  EXPECT_TRUE(net.Contains(*ParseIpAddress("::ffff:198.51.101.4")));
  EXPECT_FALSE(net.Contains(*ParseIpAddress("198.51.104.0")));
  EXPECT_FALSE(net.Contains(*ParseIpAddress("198.51.99.255")));
  // A /40 ends in the middle of the third group: only its high byte, ab, is fixed. So abff is
  // inside and ac00 is the first group past the end.
  const AddressRange v6 = *ParseAddressRange("2001:db8:ab00::/40");
  EXPECT_TRUE(v6.Contains(*ParseIpAddress("2001:db8:abff:ffff::1")));
  EXPECT_FALSE(v6.Contains(*ParseIpAddress("2001:db8:ac00::")));
  // An address without a length reads as a range that holds that address alone.
  const AddressRange one = *ParseAddressRange("127.0.0.5");
  EXPECT_TRUE(one.Contains(*ParseIpAddress("127.0.0.5")));
  EXPECT_FALSE(one.Contains(*ParseIpAddress("127.0.0.6")));
}

TEST(NetworkOf, Table) {
  struct Case {
    const char* address;
    const char* network;
    const char* why;
  } cases[] = {
      {"127.0.1.7", "127.0.1.0/24", "IPv4: its /24"},
      {"127.0.1.250", "127.0.1.0/24", "the same /24"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64", "IPv6: its /64"},
      {"2001:db8:1:2::9", "2001:db8:1:2::/64", "the same /64, written short"},
      {"fe80::1%eth0", "fe80::/64", "a scoped address without its interface"},
      {"[::1]", "::/64", "in brackets"},
      {"not an address", "not an address", "any other text is its own"},
  };
  for (const Case& c : cases) EXPECT_EQ(NetworkOf(c.address), c.network) << c.why;
}

}  // namespace
}  // namespace pvx
