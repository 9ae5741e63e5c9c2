/*
 * Pins down the text helpers: reading numbers from loose text, rounding, writing numbers under a
 * digit pattern, and small string operations. The readers differ in strictness: ReadNumber ignores
 * blanks anywhere, ReadLeadingDecimal skips only leading spaces, and IsWholeNumber judges the
 * whole text without giving a value. The rounding differs too: RoundEven and ReadInt send halves
 * to the even neighbour, while FormatPattern rounds them away from zero. Each table row stands
 * alone, and no state passes between the tests.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace pvx {
namespace {

// Shared by the tables of ReadNumber and ReadLeadingDecimal, so that the same kind of input can be
// set against both readers.
struct NumberCase {
  const char* text;
  double value;
  const char* why;
};

// Spaces, tabs and line feeds count as if they were not there, and then the longest prefix that
// forms a number is taken. "2e+" reads as 2 because the exponent counts only when a digit follows.
// Text without a number gives 0, so the result alone cannot tell "abc" from "0".
TEST(ReadNumberTest, TakesTheLongestLeadingNumber) {
  const NumberCase cases[] = {
      {"", 0, "no text reads as 0"},
      {"abc", 0, "no leading number reads as 0"},
      {"42", 42, "plain digits"},
      {"  42  ", 42, "spaces around"},
      {"1 2 3", 123, "spaces inside are ignored"},
      {"1\t2\n3", 123, "tabs and line feeds inside are ignored"},
      {"1\r\n2", 1, "a carriage return is not a blank: it ends the number"},
      {"-12.5xyz", -12.5, "sign and fraction, trailing text dropped"},
      {"+7", 7, "plus sign"},
      {"- 7", -7, "a blank between sign and digits is ignored"},
      {".5", 0.5, "fraction without a leading digit"},
      {"5.", 5, "point without fraction digits"},
      {".", 0, "a point alone is no number"},
      {"-", 0, "a sign alone is no number"},
      {"1e3", 1000, "exponent"},
      {"1E-2", 0.01, "negative exponent"},
      {"2e", 2, "an exponent letter without digits is not part of the number"},
      {"2e+", 2, "nor is a letter with a sign only"},
      {"1.5e1x", 15, "fraction and exponent, then text"},
      {"&H1F", 31, "hexadecimal"},
      {"&H ff", 255, "hexadecimal, blanks ignored, small digits"},
      {"&Hxyz", 0, "&H without hex digits"},
      {"12,345", 12, "a comma ends the number"},
      {"020", 20, "leading zeros"},
      {"1e400", INFINITY, "too large for a double"},
      {"999999999", 999999999, "the highest sequence number"},
      {"123456789012345", 123456789012345.0, "fifteen digits"},
      {"12345678901234567890", 12345678901234567890.0, "more digits than a whole number holds"},
  };
  // An exact comparison of doubles: "1E-2" must give the very double that the literal 0.01 does,
  // and infinity equals itself.
  for (const auto& c : cases) EXPECT_EQ(ReadNumber(c.text), c.value) << c.text << ": " << c.why;
}

// The stricter reader: "4 0" gives 4 here, where ReadNumber, ignoring the blank, would give 40.
TEST(ReadNumberTest, LeadingDecimalSkipsOnlyLeadingSpaces) {
  const NumberCase cases[] = {
      {"  40", 40, "leading spaces skipped"},
      {"4 0", 4, "an inner space ends the number"},
      {"&H10", 0, "no hexadecimal"},
      {"12abc", 12, "trailing text dropped"},
      {"\t5", 0, "a tab is not skipped"},
      {"-2.5e1", -25, "sign, fraction and exponent"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReadLeadingDecimal(c.text), c.value) << c.text << ": " << c.why;
}

// "Whole" means that the entire text is a number, not that the number is an integer: "-3.5"
// passes. An inner space fails here although ReadNumber would read through it.
TEST(ReadNumberTest, WholeNumberAllowsOnlySpacesAround) {
  struct Case { const char* text; bool whole; const char* why; } cases[] = {
      {"25", true, "digits"},
      {"  25 ", true, "spaces around"},
      {"-3.5", true, "sign and fraction"},
      {"1e2", true, "exponent"},
      {"&H1A", true, "hexadecimal"},
      {"", false, "empty text is no number"},
      {"   ", false, "spaces only"},
      {"25x", false, "trailing text"},
      {"2 5", false, "inner space"},
      {"&H", false, "&H without digits"},
  };
  for (const auto& c : cases) EXPECT_EQ(IsWholeNumber(c.text), c.whole) << c.text << ": " << c.why;
}

TEST(RoundEvenTest, HalvesGoToTheEvenNeighbour) {
  // Values that fit no int64_t are settled too: not-a-number gives 0, and anything too large or
  // too small stops at the type's limits.
  struct Case { double v; int64_t r; } cases[] = {
      {0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {2.4999, 2}, {2.5001, 3},
      {NAN, 0}, {1e300, INT64_MAX}, {-1e300, INT64_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundEven(c.v), c.r) << c.v;
  // ReadInt rounds by the same even rule, 2.5 to 2 and 3.5 to 4, and then clamps to the narrower
  // int.
  EXPECT_EQ(ReadInt("2.5"), 2);
  EXPECT_EQ(ReadInt("3.5"), 4);
  EXPECT_EQ(ReadInt("99999999999"), INT_MAX) << "clamped into int";
  EXPECT_EQ(ReadInt("-99999999999"), INT_MIN);
}

TEST(FormatPatternTest, DigitPatterns) {
  // A # shows a digit only where the number has one, a 0 always shows one, and a comma turns on
  // grouping by thousands. Rounding comes before the digits are laid out: 999.995 becomes 1000.00,
  // which only then gets its comma. The minus is also decided after rounding, so -0.001 under two
  // decimals is "0.00".
  struct Case { double v; const char* pattern; const char* out; const char* why; } cases[] = {
      {0.5, "####.00", ".50", "below 1 under a # units place: no digit before the point"},
      {12.345, "####.00", "12.35", "rounded on the decimal value, not the binary one"},
      {0, "####.00", ".00", "zero still shows its decimals"},
      {123456.7, "####.00", "123456.70", "the integer part shows all its digits, no grouping"},
      {0, "###,###,###,###,###", "", "0 under # and , only is empty"},
      {12, "###,###,###,###,###", "12", "small number"},
      {1234567, "###,###,###,###,###", "1,234,567", "grouped by thousands"},
      {0.4, "###,###,###,###,###", "", "rounds to 0: empty"},
      {0, "###,##0", "0", "a 0 units place always shows"},
      {1234, "###,##0", "1,234", "grouping"},
      {1234567890, "###,##0", "1,234,567,890", "more digits than the pattern has places"},
      {0.1, "###,##0.000", "0.100", "three decimals"},
      {0.0005, "###,##0.000", "0.001", "half rounds up"},
      {0, "###,###,##0", "0", ""},
      {999.995, "###,###,##0.00", "1,000.00", "carry through the point and into a new group"},
      {12.5, "###,###,###,##0.00", "12.50", ""},
      {0, "###,##0.00", "0.00", ""},
      {1234.5, "#,##0", "1,235", "rounded, grouped"},
      {0, "##0", "0", ""},
      {7, "##0", "7", ""},
      {1234, "##0", "1234", "no grouping without a comma"},
      {0, "###", "", "nothing for 0"},
      {120, "###", "120", ""},
      {0, "############", "", "nothing for 0"},
      {-45, "############", "-45", "leading minus"},
      {45, "############", "45", ""},
      {-1234.5, "###,##0.00", "-1,234.50", "negative with grouping"},
      {-0.001, "###,##0.00", "0.00", "a negative that rounds to zero shows no minus"},
      {5, "0000", "0005", "all places shown"},
      {NAN, "###,##0", "", "not a number writes nothing"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatPattern(c.v, c.pattern), c.out) << c.v << " under " << c.pattern << ": " << c.why;
}

// The integer routine is held against the pattern formatter. The samples reach 946,080,000 at
// most, which a double holds exactly, so the conversion cannot blur the comparison.
TEST(TextTest, GroupedIntegerWritesWhatTheGroupingPatternWould) {
  for (const int64_t v : {int64_t(0), int64_t(7), int64_t(999), int64_t(1000), int64_t(12345),
                          int64_t(999999), int64_t(1000000), int64_t(-1), int64_t(-1234),
                          int64_t(86400) * 365 * 30}) {
    EXPECT_EQ(GroupedInteger(v), FormatPattern(double(v), "#,##0")) << v;
  }
  // Negating INT64_MIN overflows int64_t, so the digits cannot be had by simply flipping the sign
  // first.
  EXPECT_EQ(GroupedInteger(INT64_MIN), "-9,223,372,036,854,775,808") << "the lowest has a magnitude too";
}

// The width given to ZeroPad counts digits and not the minus, so -5 at width 3 is "-005".
// SignedField holds a column for the sign, a blank when there is no minus.
TEST(TextTest, PaddingAndSignedField) {
  EXPECT_EQ(ZeroPad(7, 3), "007");
  EXPECT_EQ(ZeroPad(20, 3), "020");
  EXPECT_EQ(ZeroPad(1234, 3), "1234") << "never cuts digits";
  EXPECT_EQ(ZeroPad(3, 4), "0003");
  EXPECT_EQ(ZeroPad(-5, 3), "-005");
  EXPECT_EQ(ZeroPad(INT64_MIN, 1), "-9223372036854775808");
  EXPECT_EQ(SignedField(3), " 3");
  EXPECT_EQ(SignedField(0), " 0");
  EXPECT_EQ(SignedField(-1), "-1");
}

// Only the ASCII letters change case; the bytes of "é" pass through untouched, so the text's
// encoding stays intact.
TEST(TextTest, TrimAndCase) {
  EXPECT_EQ(TrimSpaces("  a b  "), "a b");
  EXPECT_EQ(TrimSpaces("\ta\t"), "\ta\t") << "only spaces are trimmed";
  EXPECT_EQ(TrimSpaces("   "), "");
  EXPECT_EQ(AsciiUpper("Forum.x/é"), "FORUM.X/é");
  EXPECT_EQ(AsciiLower("USERLOGIN.X"), "userlogin.x");
}

// Positions count from 1, which leaves 0 free to mean "not found". An empty needle matches at
// `start` as long as that lies within the text, so in an empty text even it gives 0.
TEST(TextTest, InStrCountsFromOne) {
  struct Case { size_t start; const char* hay; const char* needle; size_t at; const char* why; } cases[] = {
      {1, "abcabc", "abc", 1, "found at the first character"},
      {2, "abcabc", "abc", 4, "search begins at start"},
      {4, "abcabc", "abc", 4, "start on the match itself"},
      {5, "abcabc", "abc", 0, "no match after start"},
      {1, "abc", "ABC", 0, "case-sensitive"},
      {0, "abc", "b", 2, "start 0 counts as 1"},
      {99, "abc", "b", 0, "start past the end"},
      {2, "abc", "", 2, "empty needle found at start"},
      {4, "abc", "", 0, "empty needle past the end"},
      {1, "", "", 0, "empty text"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(InStr(c.start, c.hay, c.needle), c.at) << c.hay << "/" << c.needle << ": " << c.why;
}

TEST(TextTest, ReplaceFirstOnly) {
  std::string s = "a&&&&b&&&&";
  ReplaceFirst(s, "&&&&", "X");
  EXPECT_EQ(s, "aXb&&&&");
  ReplaceFirst(s, "zz", "Y");
  EXPECT_EQ(s, "aXb&&&&") << "no match changes nothing";
  // An empty pattern needs its own rule, since std::string::find reports it at position 0 and a
  // plain replace would put "Y" in front.
  ReplaceFirst(s, "", "Y");
  EXPECT_EQ(s, "aXb&&&&") << "an empty pattern changes nothing";
}

}  // namespace
}  // namespace pvx
