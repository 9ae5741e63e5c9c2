#include "base/text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace pvx {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the decimal number at the start of `t` (sign, digits, fraction,
// exponent); 0 when `t` does not start with one. An exponent counts only
// when digits follow its letter (and optional sign).
size_t DecimalLength(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  // Digits on both sides of the point count together: "5." and ".5" are numbers, "." is not.
  size_t digits = 0;
  while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E' || t[i] == 'd' || t[i] == 'D')) {
    size_t j = i + 1;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    if (j < t.size() && IsDigit(t[j])) {
      while (j < t.size() && IsDigit(t[j])) ++j;
      i = j;
    }
  }
  return i;
}

// Reads the decimal number DecimalLength found; locale-independent.
double ParseDecimal(std::string_view t) {
  std::string s(t);
  bool negative = false;
  size_t from = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    from = 1;
  }
  bool negativeExponent = false;
  for (size_t i = from; i < s.size(); ++i) {
    if (s[i] == 'd' || s[i] == 'D') s[i] = 'e';
    // Out of range, std::from_chars does not say in which direction; the exponent's sign tells
    // "1e-400", read as 0, from "1e400", read as infinity.
    if ((s[i] == 'e' || s[i] == 'E') && i + 1 < s.size()) negativeExponent = s[i + 1] == '-';
  }
  double v = 0;
  const auto r = std::from_chars(s.data() + from, s.data() + s.size(), v);
  if (r.ec == std::errc::result_out_of_range)
    v = negativeExponent ? 0.0 : std::numeric_limits<double>::infinity();
  else if (r.ec != std::errc())
    v = 0;
  return negative ? -v : v;
}

// Decimal digits of |value| rounded half away from zero to `decimals`
// places, as integer digits and fraction digits. The shortest text that
// reads back as the value is rounded, so 12.345 to two places is 12.35.
void RoundedDigits(double value, int decimals, std::string& whole, std::string& fraction) {
  // Wide enough for any finite double: the largest has 309 digits before the point, and the
  // smallest takes some 326 characters.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed);
  std::string s = r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
  const size_t point = s.find('.');
  whole = point == std::string::npos ? s : s.substr(0, point);
  std::string frac = point == std::string::npos ? std::string() : s.substr(point + 1);
  const bool roundUp = frac.size() > size_t(decimals) && frac[decimals] >= '5';
  frac.resize(decimals, '0');
  if (roundUp) {
    // The carry may run through the point and past the first digit: 9.996 to two places is 999
    // here, becomes 1000, and splits into "10" and "00".
    std::string all = whole + frac;
    size_t i = all.size();
    while (i > 0) {
      --i;
      if (all[i] == '9') {
        all[i] = '0';
      } else {
        ++all[i];
        break;
      }
      if (i == 0) all.insert(all.begin(), '1');
    }
    whole = all.substr(0, all.size() - decimals);
    frac = all.substr(all.size() - decimals);
  }
  size_t lead = 0;
  while (lead + 1 < whole.size() && whole[lead] == '0') ++lead;
  whole.erase(0, lead);
  fraction = frac;
}

}  // namespace

double ReadNumber(std::string_view text) {
  // Plain digits, as the tables hold their counts and sequence numbers,
  // read the same by the short way.
  if (!text.empty() && text.size() <= 15) {
    // Fifteen digits stay below 2^53, so the conversion to double is exact.
    uint64_t v = 0;
    size_t i = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') v = v * 10 + uint64_t(text[i++] - '0');
    if (i == text.size()) return double(v);
  }
  // Blanks are dropped inside the number too, so "1 234" reads as 1234.
  std::string t;
  t.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n') t.push_back(c);
  if (t.size() >= 2 && t[0] == '&' && t[1] == 'H') {
    double v = 0;
    // Stops at the first character that is no hexadecimal digit: "&H1F" is 31, "&H" alone is 0.
    for (size_t i = 2; i < t.size() && HexValue(t[i]) >= 0; ++i) v = v * 16 + HexValue(t[i]);
    return v;
  }
  const size_t n = DecimalLength(t);
  return n == 0 ? 0.0 : ParseDecimal(std::string_view(t).substr(0, n));
}

int64_t RoundEven(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::nearbyint(value);  // the default mode rounds halves to even
  // 2^63 itself does not fit an int64_t, and converting it would be undefined, so the bounds are
  // tested before the cast.
  if (r >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return int64_t(r);
}

// Clamps instead of wrapping; halves go to the even neighbour, so "2.5" gives 2 and "3.5" gives 4.
int ReadInt(std::string_view text) {
  const int64_t v = RoundEven(ReadNumber(text));
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return int(v);
}

// Stricter than ReadNumber: only leading spaces are skipped and "&H" is unknown, so "1 234" gives
// 1 and "&H1F" gives 0.
double ReadLeadingDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  text.remove_prefix(i);
  const size_t n = DecimalLength(text);
  return n == 0 ? 0.0 : ParseDecimal(text.substr(0, n));
}

// Tells whether the text as a whole is a number, not whether the number is whole: "1.5" and "2e3"
// pass, "12a" and an empty text do not.
bool IsWholeNumber(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  const std::string_view t = text.substr(b, e - b);
  if (t.size() > 2 && t[0] == '&' && t[1] == 'H') {
    for (size_t i = 2; i < t.size(); ++i)
      if (HexValue(t[i]) < 0) return false;
    return true;
  }
  return !t.empty() && DecimalLength(t) == t.size();
}

// With "#,##0.0#", 1234.5 needs one whole digit and one decimal, and may have two: its digits
// "1234" and "50" become "1,234.5".
std::string FormatPattern(double value, std::string_view pattern) {
  if (!std::isfinite(value)) return {};
  const size_t point = pattern.find('.');
  const std::string_view intPart = pattern.substr(0, point);
  const std::string_view fracPart =
      point == std::string_view::npos ? std::string_view() : pattern.substr(point + 1);

  int minWhole = 0;
  bool grouping = false;
  for (char c : intPart) {
    if (c == '0') ++minWhole;
    if (c == ',') grouping = true;
  }
  int required = 0, optional = 0;
  for (char c : fracPart) {
    if (c == '0') required += 1 + optional, optional = 0;
    else if (c == '#') ++optional;
  }
  const int decimals = required + optional;

  std::string whole, fraction;
  RoundedDigits(value, decimals, whole, fraction);
  while (int(fraction.size()) > required && fraction.back() == '0') fraction.pop_back();

  // A lone zero is left to the pattern: 0.5 gives ".5" for "#.0" and "0.5" for "0.0".
  if (whole == "0") whole.clear();
  if (int(whole.size()) < minWhole) whole.insert(0, size_t(minWhole) - whole.size(), '0');
  if (grouping) {
    std::string grouped;
    for (size_t i = 0; i < whole.size(); ++i) {
      if (i > 0 && (whole.size() - i) % 3 == 0) grouped.push_back(',');
      grouped.push_back(whole[i]);
    }
    whole = grouped;
  }

  std::string out;
  // A value rounded to nothing loses its minus: -0.001 with "0.00" is "0.00".
  bool nonZero = false;
  for (char c : whole + fraction)
    if (c >= '1' && c <= '9') nonZero = true;
  if (value < 0 && nonZero) out.push_back('-');
  out += whole;
  if (point != std::string_view::npos) out.append(".").append(fraction);
  return out;
}

std::string GroupedInteger(int64_t value) {
  if (value >= 0 && value < 1000) return std::to_string(value);
  // Via unsigned so that the lowest int64 has a magnitude too.
  const uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
  const std::string digits = std::to_string(magnitude);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3 + 1);
  if (value < 0) out.push_back('-');
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string ZeroPad(int64_t value, int width) {
  const bool negative = value < 0;
  // Via unsigned so that the lowest int64 has a magnitude too.
  uint64_t magnitude = negative ? 0 - uint64_t(value) : uint64_t(value);
  std::string digits = std::to_string(magnitude);
  // The width counts digits without the sign, so -5 to width 3 is "-005"; a longer number is not
  // cut.
  const size_t zeros = int(digits.size()) < width ? size_t(width) - digits.size() : 0;
  std::string text;
  text.reserve(size_t(negative) + zeros + digits.size());
  if (negative) text.push_back('-');
  text.append(zeros, '0').append(digits);
  return text;
}

std::string SignedField(int64_t value) {
  std::string text;
  if (value >= 0) text.push_back(' ');
  text.append(std::to_string(value));
  return text;
}

std::string TrimSpaces(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  return std::string(text.substr(b, e - b));
}

std::string AsciiUpper(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

std::string AsciiLower(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = AsciiLowerChar(c);
  return s;
}

// Positions count from 1, and 0 means not found: "c" in "abcabc" is at 3 from start 1, at 6 from
// start 4.
size_t InStr(size_t start, std::string_view haystack, std::string_view needle) {
  if (start < 1) start = 1;
  if (start > haystack.size()) return 0;
  const size_t at = haystack.find(needle, start - 1);
  return at == std::string_view::npos ? 0 : at + 1;
}

void ReplaceFirst(std::string& text, std::string_view what, std::string_view with) {
  // An empty text would be found at 0 and the replacement inserted there.
  if (what.empty()) return;
  const size_t at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
}

// Gives the place of the first of the CRs right before the LF, or of the LF itself, and no place
// before from: in "ab\r\r\ncd" that is 2. Without an LF it is npos, which callers take as an
// unclosed line.
size_t LineEndAt(std::string_view text, size_t from) {
  const size_t lf = text.find('\n', from);
  if (lf == std::string_view::npos) return lf;
  size_t end = lf;
  while (end > from && text[end - 1] == '\r') --end;
  return end;
}

}  // namespace pvx
