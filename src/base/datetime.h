// Civil date-times of the server's local clock, their text patterns, and
// the spans between them in whole seconds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pvx {

struct DateTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  bool operator==(const DateTime&) const = default;
};

// Seconds since 1970-01-01 00:00:00 of the same (naive, local) calendar.
int64_t CivilSeconds(const DateTime& t);
DateTime FromCivilSeconds(int64_t seconds);

// 0 = Sunday ... 6 = Saturday.
int Weekday(const DateTime& t);

// Seconds from `from` to `to`: the second boundaries crossed.
inline int64_t SecondsBetween(const DateTime& from, const DateTime& to) {
  return CivilSeconds(to) - CivilSeconds(from);
}

// Patterns: "ddd" weekday, "dd" day, "mmmm" full month, "mmm" month,
// "yyyy" year, "hh" hour, "nn" minutes, "ss" seconds; other characters
// stand for themselves.
std::string FormatDateTime(const DateTime& t, std::string_view pattern);

// The form in which the user table holds date-times ("20261220 015225").
std::string StoreDateTime(const DateTime& t);
// Reads StoreDateTime's form back; false when the text is not in it.
bool ParseStoredDateTime(std::string_view text, int64_t& civilSeconds);
// The seconds into its day of a time in StoreDateTime's form (its date is
// not looked at); -1 when the text is not in that form.
int StoredTimeOfDay(std::string_view text);

}  // namespace pvx
