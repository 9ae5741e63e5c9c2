// The message filter: form decoding, then tag removal by mode.
#include "chat/filter.h"

#include <string>
#include <string_view>

#include "core/diagnostics.h"
#include "base/text.h"

namespace pvx {

namespace {

// The hexadecimal digits at the start of `code` (at most two characters),
// read up to the first other character; no digit at all reads as 0.
int LeadingHexValue(std::string_view code) {
  int value = 0;
  for (char c : code) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      break;
    }
    value = value * 16 + digit;
  }
  return value;
}

// Start of the last occurrence of `word` (upper case) in text[from..to],
// letters compared in any case; npos when there is none.
size_t LastWordIn(std::string_view text, size_t from, size_t to, std::string_view word) {
  if (to + 1 < from + word.size()) return std::string_view::npos;
  for (size_t s = to + 1 - word.size();; --s) {
    if (HasWordAt(text, s, word)) return s;
    if (s == from) return std::string_view::npos;
  }
}

// Mode 1: every tag goes except those kept for IMG or FONT. A tag is the
// text from a "<" to the first ">" after it; after a kept tag the scan
// goes on just after its "<", after a removed one just after its ">".
// One pass: every "<" before the same ">" shares that ">", so the last
// IMG and FONT before it are found once.
std::string RemoveTags(const std::string& text, bool keepImg, bool keepFont) {
  std::string out;
  out.reserve(text.size());
  size_t scan = 0;
  size_t cachedEnd = std::string::npos, lastImg = 0, lastFont = 0;
  while (true) {
    const size_t p = text.find('<', scan);
    if (p == std::string::npos) {
      out.append(text, scan);
      return out;
    }
    const size_t g = text.find('>', p);
    if (g == std::string::npos) {
      // An unclosed "<" takes every "<" of the text with it, also those
      // of tags kept before it; the ">" characters stay.
      out.append(text, scan);
      std::erase(out, '<');
      return out;
    }
    if (g != cachedEnd) {
      cachedEnd = g;
      lastImg = LastWordIn(text, p, g, "IMG");
      lastFont = LastWordIn(text, p, g, "FONT");
    }
    const bool hasImg = lastImg != std::string::npos && lastImg >= p;
    const bool hasFont = lastFont != std::string::npos && lastFont >= p;
    const bool keep = (hasImg || hasFont) && (!hasImg || keepImg) && (!hasFont || keepFont);
    out.append(text, scan, p - scan);
    if (keep) {
      out += '<';
      scan = p + 1;
    } else {
      scan = g + 1;
    }
  }
}

void RemoveFirstBrackets(std::string& text) {
  size_t lt = text.find('<');
  if (lt != std::string::npos) text.erase(lt, 1);
  size_t gt = text.find('>');
  if (gt != std::string::npos) text.erase(gt, 1);
}

constexpr std::string_view kShortEscape = "Incomplete percent escape";

}  // namespace

bool DecodeFormText(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
      ++i;
    } else if (c != '%') {
      out += c;
      ++i;
    } else if (text.size() - i < 3) {
      out.clear();
      return false;
    } else {
      const int value = LeadingHexValue(text.substr(i + 1, 2));
      out += static_cast<char>(value >= 32 ? value : value + 16);
      i += 3;
    }
  }
  return true;
}

std::string RemoveUnwantedCharacters(State& st, std::string text,
                                     FilterMode FilterMode,
                                     bool KeepIMG, bool KeepFONT) {
  if (text.empty()) return text;

  for (char& c : text) {
    if (c == '+') c = ' ';
  }

  // One pass: the decoded text is written anew, so a body full of escapes
  // costs no more than its length.
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t pct = text.find('%', i);
    if (pct == std::string::npos) {
      decoded.append(text, i);
      break;
    }
    decoded.append(text, i, pct - i);
    if (text.size() - pct < 3) {
      // Fewer than two characters read below 16, so the escape fails while
      // it is replaced by a character of code 0..31: step 11.
      decoded.append(text, pct);
      AppendDiagnostic(st, Trap::kRemoveUnwantedCharacters, kShortEscape, {11, decoded});
      return kInvalidCharacters;
    }
    const int value = LeadingHexValue(std::string_view(text).substr(pct + 1, 2));
    // The new character is never decoded again.
    decoded += static_cast<char>(value >= 32 ? value : value + 16);
    i = pct + 3;
  }
  return RemoveUnwantedTags(st, std::move(decoded), FilterMode, KeepIMG, KeepFONT);
}

std::string RemoveUnwantedTags(State& st, std::string text, FilterMode FilterMode, bool KeepIMG, bool KeepFONT) {
  if (text.empty()) return text;
  // The text is this call's own copy: what runs meanwhile cannot touch it.
  LetEventsRun(st);

  if (FilterMode == FilterMode::kRemoveTags) {
    text = RemoveTags(text, KeepIMG, KeepFONT);
  } else if (FilterMode == FilterMode::kFirstBrackets) {
    RemoveFirstBrackets(text);
  }
  return text;
}

bool LetEventsRunAsFilterDoes(State& st, std::string_view text) {
  return text.empty() || LetEventsRun(st);
}

}  // namespace pvx
