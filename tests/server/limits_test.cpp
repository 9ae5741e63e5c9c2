// The limits per visitor address: their settings, the count of unknown
// UniqueIDs and the visitors per address.
#include "server/limits.h"

#include <gtest/gtest.h>

#include "server/state.h"

namespace pvx {
namespace {

// Pins how a limit's text becomes a number, how an address gets blocked and released, and how
// per-address totals follow the slots of a visitor table. Each test builds its own objects, but
// its calls build on one another, so their order matters. The caller passes the time in as a
// 32-bit millisecond tick, so a minute passes without waiting.
TEST(LimitValue, Table) {
  struct Case {
    const char* text;
    int value;
    const char* why;
  } cases[] = {
      {"", 50, "absent: the default"},
      {"  ", 50, "blank: the default"},
      {"7", 7, "a number"},
      {" 12 ", 12, "spaces around it"},
      {"2.5", 2, "rounded, halves to even"},
      {"0", INT_MAX, "0 turns the limit off"},
      {"-3", INT_MAX, "so does a negative number"},
      {"none", INT_MAX, "and text without a number, which reads as 0"},
      {"99999999999", INT_MAX, "no overflow"},
  };
  for (const Case& c : cases) EXPECT_EQ(LimitValue(c.text, 50), c.value) << c.why;
}

TEST(UnknownIdCounts, BlocksAnAddressPastItsLimitForAMinute) {
  UnknownIdCounts counts;
  // Starts 256 ms below the wrap: in steps of 100 the third call already sees tick 44, so
  // comparing raw ticks instead of their unsigned difference would break here.
  uint32_t now = 0xFFFFFF00u;  // across the wrap of the tick
  for (int n = 1; n <= 20; ++n) EXPECT_TRUE(counts.Allow("10.0.0.1", now += 100, 20)) << n;
  EXPECT_FALSE(counts.Allow("10.0.0.1", now += 100, 20)) << "the 21st within the minute";
  EXPECT_TRUE(counts.Allow("10.0.0.2", now, 20)) << "another address is counted on its own";
  // This refused call does not lengthen the block, which runs from the 21st call.
  EXPECT_FALSE(counts.Allow("10.0.0.1", now += kUnknownIdBlockMs - 1, 20)) << "still blocked";
  EXPECT_TRUE(counts.Allow("10.0.0.1", now += 1, 20)) << "a minute after the block";
}

TEST(UnknownIdCounts, CountsStartAgainAfterTheWindowAndAreForgotten) {
  UnknownIdCounts counts;
  uint32_t now = 1000;
  for (int n = 1; n <= 20; ++n) ASSERT_TRUE(counts.Allow("a", now, 20));
  now += kUnknownIdWindowMs;
  EXPECT_TRUE(counts.Allow("a", now, 20)) << "20 in one minute and one in the next is no guessing";
  counts.Allow("b", now, 20);
  // One millisecond short of the window, so both stay; "a" does because its window began anew at
  // its last Allow, not at tick 1000.
  counts.ForgetOld(now + kUnknownIdWindowMs - 1);
  EXPECT_EQ(counts.Size(), 2u);
  counts.ForgetOld(now + kUnknownIdWindowMs);
  EXPECT_EQ(counts.Size(), 0u) << "the sweep forgets old counts";
}

TEST(UserTableAddresses, CountVisitorsPerAddressUntilTheirSlotsAreFreed) {
  Visitors table;
  table.Size(7, 10);
  table.SetAddress(1, "10.0.0.1");
  table.SetAddress(2, "10.0.0.1");
  table.SetAddress(3, "10.0.0.2");
  EXPECT_EQ(table.VisitorsFrom("10.0.0.1"), 2);
  table.Free(1);
  EXPECT_EQ(table.VisitorsFrom("10.0.0.1"), 1);
  EXPECT_EQ(table.Address(1), "");
  table.SetAddress(2, "10.0.0.2");  // a slot taken anew
  EXPECT_EQ(table.VisitorsFrom("10.0.0.1"), 0);
  EXPECT_EQ(table.VisitorsFrom("10.0.0.2"), 2);
  table.Size(7, 10);
  EXPECT_EQ(table.VisitorsFrom("10.0.0.2"), 0) << "sizing the table anew forgets them all";
}

}  // namespace
}  // namespace pvx
