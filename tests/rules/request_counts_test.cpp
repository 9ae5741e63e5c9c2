// The count of unknown UniqueIDs per address.
#include "rules/request_counts.h"

#include <gtest/gtest.h>

#include <string>

namespace pvx {
namespace {

TEST(UnknownIdCounts, BlocksAnAddressPastItsLimitForAMinute) {
  UnknownIdCounts counts;
  uint32_t now = 0xFFFFFF00u;  // across the wrap of the tick
  for (int n = 1; n <= 20; ++n) EXPECT_TRUE(counts.Allow("10.0.0.1", now += 100, 20)) << n;
  EXPECT_FALSE(counts.Allow("10.0.0.1", now += 100, 20)) << "the 21st within the minute";
  EXPECT_TRUE(counts.Allow("10.0.0.2", now, 20)) << "another address is counted on its own";
  EXPECT_FALSE(counts.Allow("10.0.0.1", now += kUnknownIdBlockMs - 1, 20)) << "still blocked";
  EXPECT_TRUE(counts.Allow("10.0.0.1", now += 1, 20)) << "a minute after the block";
}

// 200000 addresses guessing once each fill the table of addresses; from
// then on the guesses of new addresses count with their /24, and every
// guess counts against the wall for all addresses together: nothing is let
// through uncounted, and the memory stays bounded.
TEST(UnknownIdCounts, NeverFailsOpenPastItsTableOfAddresses) {
  UnknownIdCounts counts;
  uint32_t now = 1;
  auto address = [](int n) {
    return "10." + std::to_string(n / 65536 % 256) + "." + std::to_string(n / 256 % 256) + "." + std::to_string(n % 256);
  };
  int allowed = 0;
  for (int n = 0; n < 200000; ++n) {
    if (n % 100 == 0) ++now;  // 100 guesses a millisecond
    allowed += counts.Allow(address(n), now, 20);
  }
  EXPECT_LE(counts.Size(), UnknownIdCounts::kMaxAddresses + UnknownIdCounts::kMaxNetworks);
  // The first 100000 addresses one each; the next 100000 fall into the
  // /24s from 10.1.134.0 to 10.3.13.0, each let through 20 times.
  const int networks = 199999 / 256 - 100000 / 256 + 1;
  EXPECT_EQ(allowed, 100000 + networks * 20);
  // A fresh address of a full table: its network's count, then no answer.
  int fresh = 0;
  for (int n = 0; n < 2000; ++n) fresh += counts.Allow("172.16.9.9", now, 20);
  EXPECT_EQ(fresh, 20);
  // The wall: at most 50 a second from every address together.
  UnknownIdCounts walled;
  int thisSecond = 0;
  for (int n = 0; n < 5000; ++n) thisSecond += walled.Allow(address(n), 5000, 20, 50);
  EXPECT_EQ(thisSecond, 50);
  EXPECT_TRUE(walled.Allow(address(1), 6000, 20, 50)) << "the next second lets 50 more through";
}

TEST(UnknownIdCounts, CountsStartAgainAfterTheWindowAndAreForgotten) {
  UnknownIdCounts counts;
  uint32_t now = 1000;
  for (int n = 1; n <= 20; ++n) ASSERT_TRUE(counts.Allow("a", now, 20));
  now += kUnknownIdWindowMs;
  EXPECT_TRUE(counts.Allow("a", now, 20)) << "20 in one minute and one in the next is no guessing";
  counts.Allow("b", now, 20);
  counts.ForgetOld(now + kUnknownIdWindowMs - 1);
  EXPECT_EQ(counts.Size(), 2u);
  counts.ForgetOld(now + kUnknownIdWindowMs);
  EXPECT_EQ(counts.Size(), 0u) << "the sweep forgets old counts";
}

}  // namespace
}  // namespace pvx
