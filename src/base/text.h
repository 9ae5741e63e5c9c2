// Shared text helpers: numbers held as text, digit patterns and plain
// 1-based searches. Every page, file and table of the server goes through
// these, so their quirks are the system's own and must not be "improved".
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace pvx {

inline constexpr std::string_view CrLf = "\r\n";
inline constexpr char Quote = '"';

// Lenient reading: spaces, tabs and line feeds are ignored wherever they
// stand, then the longest leading number is taken (sign, digits, fraction,
// exponent; "&H" followed by hex digits reads in base 16). No number: 0.
double ReadNumber(std::string_view text);

// Rounds to the nearest integer, halves to the even neighbour.
int64_t RoundEven(double value);

// ReadNumber, rounded, clamped into the range of int.
int ReadInt(std::string_view text);

// "Its leading decimal number": the text's leading number read after
// leading spaces, without the lenient skipping of inner blanks or "&H".
double ReadLeadingDecimal(std::string_view text);

// True when the whole text (spaces around it allowed) is one number.
bool IsWholeNumber(std::string_view text);

// Digit pattern of "#", "0", "," and ".": see FormatPattern's tests.
std::string FormatPattern(double value, std::string_view pattern);

// Eight characters from `p` as one number, in memory order: for comparing
// short texts at once.
inline uint64_t EightBytesAt(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// A whole number with thousands separators: FormatPattern(value, "#,##0")
// for whole values, without the work of a general pattern.
std::string GroupedInteger(int64_t value);

// Plain decimal with leading zeros up to `width` digits ("000", "0000").
std::string ZeroPad(int64_t value, int width);

// Signed-field form: a space before a number that is not negative.
std::string SignedField(int64_t value);

// Removes spaces, and only spaces, from both ends.
std::string TrimSpaces(std::string_view text);

std::string AsciiUpper(std::string_view text);
std::string AsciiLower(std::string_view text);

inline bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
inline char AsciiLowerChar(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Whether `text` holds `word` at `at` (the caller keeps it in bounds),
// ASCII letters compared in any case: the one comparison in any case of
// the server, for header names, file names, visitors' names and words.
inline bool HasWordAt(std::string_view text, size_t at, std::string_view word) {
  for (size_t k = 0; k < word.size(); ++k) {
    if (AsciiLowerChar(text[at + k]) != AsciiLowerChar(word[k])) return false;
  }
  return true;
}

// `a` and `b` are the same text, ASCII letters in any case.
inline bool SameInAnyCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && HasWordAt(a, 0, b);
}

// As HasWordAt, false where `word` would run past the end of `text`.
inline bool StartsWithInAnyCase(std::string_view text, size_t at, std::string_view word) {
  return at <= text.size() && text.size() - at >= word.size() && HasWordAt(text, at, word);
}

// 1-based position of the first `needle` at or after position `start`
// (1-based) in `haystack`; 0 when there is none. An empty needle is found
// at `start` when start lies within the text.
size_t InStr(size_t start, std::string_view haystack, std::string_view needle);

// Replaces the first occurrence of `what` in `text` by `with`.
void ReplaceFirst(std::string& text, std::string_view what, std::string_view with);

// Where the line that holds position `from` of `text` ends, for the
// settings and language files: the first LF at or after `from`, less the
// CRs right before it (a line ends in CR LF or in LF alone, and no value
// ends in CR); npos when no LF follows. The end never lies before `from`.
size_t LineEndAt(std::string_view text, size_t from);

inline bool Contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace pvx
