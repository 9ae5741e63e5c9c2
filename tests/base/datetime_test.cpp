/*
 * Checks the calendar arithmetic and the text forms of DateTime against fixed values. Dates are
 * turned into seconds from 1970 and back, subtracted, given a weekday and formatted by pattern.
 * The last test covers the stored form, both as a whole and for its time of day alone, with
 * malformed text for each.
 */
#include "base/datetime.h"

#include <gtest/gtest.h>

namespace pvx {
namespace {

TEST(DateTimeTest, CivilSecondsRoundTrip) {
  // The negative rows catch division that rounds toward zero: -1 has to land on the day before the
  // origin, at 23:59:59, not on day 0.
  struct Case { DateTime t; int64_t seconds; const char* why; } cases[] = {
      {{1970, 1, 1, 0, 0, 0}, 0, "the origin"},
      {{1969, 12, 31, 23, 59, 59}, -1, "one second before the origin"},
      {{2000, 2, 29, 12, 0, 0}, 951825600, "leap day of a century leap year"},
      {{2026, 12, 20, 1, 52, 25}, 1797731545, "a date of the user table"},
      {{1900, 3, 1, 0, 0, 0}, -2203891200, "after the non-leap 1900-02-28"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CivilSeconds(c.t), c.seconds) << c.why;
    EXPECT_EQ(FromCivilSeconds(c.seconds), c.t) << c.why;
  }
}

TEST(DateTimeTest, SpansCountSecondBoundaries) {
  // Two seconds to midnight and three after it make 5; the sign follows the order of the
  // arguments.
  const DateTime a{2026, 12, 31, 23, 59, 58};
  const DateTime b{2027, 1, 1, 0, 0, 3};
  EXPECT_EQ(SecondsBetween(a, b), 5) << "across a year end";
  EXPECT_EQ(SecondsBetween(b, a), -5);
  EXPECT_EQ(SecondsBetween({2024, 2, 28, 0, 0, 0}, {2024, 3, 1, 0, 0, 0}), 2 * 86400)
      << "leap year February";
}

TEST(DateTimeTest, Weekdays) {
  // Sunday is 0 and Saturday 6. The last date lies five days before a Thursday, and 4 - 5 = -1 has
  // to wrap round to 6.
  struct Case { DateTime t; int weekday; } cases[] = {
      {{1970, 1, 1}, 4}, {{1997, 4, 10}, 4}, {{2026, 12, 20}, 0}, {{1969, 12, 27}, 6},
  };
  for (const auto& c : cases) EXPECT_EQ(Weekday(c.t), c.weekday) << c.t.year;
}

TEST(DateTimeTest, Patterns) {
  // Minutes are nn, because runs of m stand for the month.
  const DateTime t{1997, 4, 10, 16, 5, 9};
  struct Case { const char* pattern; const char* out; const char* why; } cases[] = {
      {"ddd dd mmm yyyy hh:nn:ss", "Thu 10 Apr 1997 16:05:09", "response Date line and logs"},
      {"mmmm dd, yyyy hh:nn:ss", "April 10, 1997 16:05:09", "status bar: full month"},
      {"ddd mmm dd, yyyy - hh:nn:ss", "Thu Apr 10, 1997 - 16:05:09", "statistics page"},
      {"x-d-m", "x-d-m", "single letters stand for themselves"},
      {"", "", "empty pattern"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(t, c.pattern), c.out) << c.why;
  // The longer run has to be tried first: taking mmm out of mmmm would give "Sepm" instead of
  // "September".
  EXPECT_EQ(FormatDateTime({2026, 9, 1, 0, 0, 0}, "mmmm mmm ddd"), "September Sep Tue");
}

TEST(DateTimeTest, StoredFormRoundTrips) {
  const DateTime t{2026, 12, 20, 1, 52, 25};
  EXPECT_EQ(StoreDateTime(t), "20261220 015225");
  int64_t s = 0;
  ASSERT_TRUE(ParseStoredDateTime(StoreDateTime(t), s));
  EXPECT_EQ(s, CivilSeconds(t));

  struct Case { const char* text; const char* why; } bad[] = {
      {"", "empty: a free slot's field"},
      {"20261220 0152", "cut short"},
      {"20261220 015225 ", "trailing space"},
      {"20261220-015225", "another separator"},
      {"20261320 015225", "month 13"},
      {"20261220 240000", "hour 24"},
      {"2026122x 015225", "a letter among the digits"},
  };
  for (const auto& c : bad) {
    // 77 is a marker that shows whether a refused text still wrote to the output.
    s = 77;
    EXPECT_FALSE(ParseStoredDateTime(c.text, s)) << c.why;
    EXPECT_EQ(s, 77) << "left untouched: " << c.why;
  }

  // 1 * 3600 + 52 * 60 + 25 = 6745.
  EXPECT_EQ(StoredTimeOfDay("20261220 015225"), 6745);
  EXPECT_EQ(StoredTimeOfDay("20261220 235959"), 86399);
  EXPECT_EQ(StoredTimeOfDay("20261220 000000"), 0);
  EXPECT_EQ(StoredTimeOfDay("2026122x 015225"), 6745) << "the date is not looked at";
  // Failure is -1 because 0 is a valid answer, midnight. "20261220 016000" fails on minute 60.
  for (const char* text : {"", "20261220 0152", "20261220-015225", "20261220 240000", "20261220 016000",
                           "20261220 01522x"}) {
    EXPECT_EQ(StoredTimeOfDay(text), -1) << text;
  }
}

}  // namespace
}  // namespace pvx
