/*
 * Converts calendar date-times to whole seconds since 1970 and back, and writes and reads them as
 * text. Both directions go through a day count: DaysFromCivil turns a date into days,
 * CivilFromDays undoes it, and the time of day is added or split off in units of 86400 seconds.
 * Parsing checks the text's shape before its digits are read by position. No state is kept between
 * calls.
 */
#include "base/datetime.h"

namespace pvx {

namespace {

constexpr const char* kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
constexpr const char* kMonthNames[12] = {"January", "February", "March",     "April",
                                         "May",     "June",     "July",      "August",
                                         "September", "October", "November", "December"};

// Days from 1970-01-01 of a proleptic Gregorian date (months 1..12).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February count to the year before, so that a leap day is the last day of its
  // counted year and shifts no month after it.
  y -= m <= 2;
  // Rounds down for negative years too: year -1 gives era -1 and year of era 399, so yoe stays
  // within 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // March is month 0 here, and (153 * month + 2) / 5 gives the days before a month: 0 for March,
  // 155 / 5 = 31 for April. For 1970-01-01, counted in 1969, doy is 306, doe 135080, and 4 *
  // 146097 + 135080 - 719468 = 0.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, and the two must change together: same shift of 719468 days, same
// 400-year eras, same year starting in March.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. Without that the last day of an era, 146096,
  // would give year 400; with it, (146096 - 100 + 4 - 1) / 365 = 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = int(doy - (153 * mp + 2) / 5 + 1);
  m = int(mp < 10 ? mp + 3 : mp - 9);
  y = int(yoe + era * 400 + (m <= 2));
}

// Rounds towards minus infinity, where "/" rounds towards zero. Second -1 thus belongs to day -1
// with 86399 seconds left, which is 1969-12-31 23:59:59.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// A value outside two digits is written in full, as the digit arithmetic below would yield
// characters that are no digits.
void Two(std::string& out, int v) {
  if (v < 0 || v > 99) {
    out += std::to_string(v);
    return;
  }
  out.push_back(char('0' + v / 10));
  out.push_back(char('0' + v % 10));
}

void Four(std::string& out, int v) {
  if (v < 0 || v > 9999) {
    out += std::to_string(v);
    return;
  }
  out.push_back(char('0' + v / 1000));
  out.push_back(char('0' + v / 100 % 10));
  out.push_back(char('0' + v / 10 % 10));
  out.push_back(char('0' + v % 10));
}

const char* MonthName(int month) {
  return month >= 1 && month <= 12 ? kMonthNames[month - 1] : "";
}

}  // namespace

int64_t CivilSeconds(const DateTime& t) {
  return DaysFromCivil(t.year, t.month, t.day) * 86400 + int64_t(t.hour) * 3600 +
         int64_t(t.minute) * 60 + t.second;
}

// FloorDiv keeps `rest` within 0..86399 before 1970 as well, so hour, minute and second come out
// non-negative.
DateTime FromCivilSeconds(int64_t seconds) {
  const int64_t days = FloorDiv(seconds, 86400);
  const int64_t rest = seconds - days * 86400;
  DateTime t;
  CivilFromDays(days, t.year, t.month, t.day);
  t.hour = int(rest / 3600);
  t.minute = int(rest / 60 % 60);
  t.second = int(rest % 60);
  return t;
}

int Weekday(const DateTime& t) {
  const int64_t days = DaysFromCivil(t.year, t.month, t.day);
  // 1970-01-01 was a Thursday (4).
  return int((days % 7 + 7 + 4) % 7);
}

std::string FormatDateTime(const DateTime& t, std::string_view p) {
  std::string out;
  out.reserve(p.size() + 16);
  size_t i = 0;
  // Near the end of the pattern substr returns fewer characters than the token has, so a token cut
  // short matches nothing and is copied as it stands.
  auto at = [&](std::string_view token) { return p.substr(i, token.size()) == token; };
  while (i < p.size()) {
    // Longer tokens are tried before their own beginnings: "dd" tested first would take two
    // letters of "ddd", and "mmm" three of "mmmm".
    if (at("ddd")) {
      out.append(kDayNames[Weekday(t)], 3);
      i += 3;
    } else if (at("dd")) {
      Two(out, t.day);
      i += 2;
    } else if (at("mmmm")) {
      out += MonthName(t.month);
      i += 4;
    } else if (at("mmm")) {
      out.append(std::string_view(MonthName(t.month)).substr(0, 3));
      i += 3;
    } else if (at("yyyy")) {
      Four(out, t.year);
      i += 4;
    } else if (at("hh")) {
      Two(out, t.hour);
      i += 2;
    } else if (at("nn")) {
      Two(out, t.minute);
      i += 2;
    } else if (at("ss")) {
      Two(out, t.second);
      i += 2;
    } else {
      out.push_back(p[i]);
      ++i;
    }
  }
  return out;
}

std::string StoreDateTime(const DateTime& t) {
  // Fifteen characters: short enough to live inside the string object, so
  // a scan over every user slot reads no memory elsewhere.
  std::string out;
  out.reserve(15);
  Four(out, t.year);
  Two(out, t.month);
  Two(out, t.day);
  out.push_back(' ');
  Two(out, t.hour);
  Two(out, t.minute);
  Two(out, t.second);
  return out;
}

namespace {

// The decimal value of s[at..at+len), which holds digits only.
int Digits(std::string_view s, size_t at, size_t len) {
  int v = 0;
  for (size_t i = at; i < at + len; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// "yyyymmdd hhnnss": digits everywhere but the one space.
int StoredTimeOfDay(std::string_view s) {
  // The length is tested first, since s[8] and the fixed positions below rely on all fifteen
  // characters being there.
  if (s.size() != 15 || s[8] != ' ' || !AllDigits(s.substr(9))) return -1;
  const int hour = Digits(s, 9, 2), minute = Digits(s, 11, 2), second = Digits(s, 13, 2);
  if (hour > 23 || minute > 59 || second > 59) return -1;
  // "20261220 015225" gives (1 * 60 + 52) * 60 + 25 = 6745. Midnight gives 0, so callers test for
  // a negative result, not for zero.
  return (hour * 60 + minute) * 60 + second;
}

bool ParseStoredDateTime(std::string_view s, int64_t& civilSeconds) {
  const int ofDay = StoredTimeOfDay(s);
  // A non-negative `ofDay` also proves the length of 15, which the date's positions need. On
  // failure `civilSeconds` is left as it was.
  if (ofDay < 0 || !AllDigits(s.substr(0, 8))) return false;
  const DateTime day{Digits(s, 0, 4), Digits(s, 4, 2), Digits(s, 6, 2)};
  if (day.month < 1 || day.month > 12 || day.day < 1 || day.day > 31) return false;
  civilSeconds = CivilSeconds(day) + ofDay;
  return true;
}

}  // namespace pvx
