#include "chat/post_check.h"

#include <array>
#include <climits>
#include <cstdint>

#include "chat/sanitize.h"
#include "base/text.h"
#include "core/word_list.h"

namespace pvx {

namespace {

constexpr std::string_view kSecondsMarker = "<-SECONDS->";

PostHistory::Limits LimitsOf(const State& st) {
  return {MaxMessagesPerMinute(st), MinMsBetweenMessages(st), MaxMessagesPerMinutePerAddress(st)};
}

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

bool StartsWithLower(std::string_view text, size_t at, std::string_view lower) {
  if (text.size() - at < lower.size()) return false;
  for (size_t i = 0; i < lower.size(); ++i) {
    if (LowerAscii(text[at + i]) != lower[i]) return false;
  }
  return true;
}

void AppendUtf8(std::string& out, uint32_t code) {
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  if (code < 0x80) {
    out.push_back(char(code));
  } else if (code < 0x800) {
    out.push_back(char(0xC0 | (code >> 6)));
    out.push_back(char(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(char(0xE0 | (code >> 12)));
    out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(char(0x80 | (code & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (code >> 18)));
    out.push_back(char(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(char(0x80 | (code & 0x3F)));
  }
}

struct Named {
  std::string_view name, text;
};
// The names a browser reads as the characters of words and links.
constexpr std::array<Named, 12> kNames = {{
    {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "},
    {"colon", ":"}, {"sol", "/"}, {"period", "."}, {"commat", "@"}, {"lowbar", "_"}, {"hyphen", "-"},
}};

// Decodes the character reference at text[at] ("&") into `out`; the
// position after it, or `at` when there is none there.
size_t DecodeReference(std::string_view text, size_t at, std::string& out) {
  size_t j = at + 1;
  if (j < text.size() && text[j] == '#') {
    ++j;
    const bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
    if (hex) ++j;
    uint32_t code = 0;
    size_t digits = 0;
    for (; j < text.size(); ++j, ++digits) {
      const char d = LowerAscii(text[j]);
      uint32_t v;
      if (IsAsciiDigit(d)) {
        v = uint32_t(d - '0');
      } else if (hex && d >= 'a' && d <= 'f') {
        v = uint32_t(d - 'a' + 10);
      } else {
        break;
      }
      if (code <= 0x10FFFF) code = code * (hex ? 16 : 10) + v;
    }
    if (digits == 0) return at;
    if (j < text.size() && text[j] == ';') ++j;
    AppendUtf8(out, code);
    return j;
  }
  for (const Named& n : kNames) {
    if (StartsWithLower(text, j, n.name)) {
      j += n.name.size();
      if (j < text.size() && text[j] == ';') ++j;
      out.append(n.text);
      return j;
    }
  }
  return at;
}

std::string DecodedReferences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '&') {
      const size_t next = DecodeReference(text, i, out);
      if (next != i) {
        i = next;
        continue;
      }
    }
    out.push_back(text[i++]);
  }
  return out;
}

// The elements whose tags a browser shows as nothing between two letters.
bool IsInlineTag(std::string_view tag) {
  size_t k = 1;
  if (k < tag.size() && tag[k] == '/') ++k;
  size_t end = k;
  while (end < tag.size() && (IsAsciiAlpha(tag[end]) || IsAsciiDigit(tag[end]))) ++end;
  const std::string name = AsciiLower(tag.substr(k, end - k));
  static constexpr std::string_view kInline[] = {"b",   "i",    "u",    "s",   "strike", "em",   "strong",
                                                 "big", "small", "sub", "sup", "tt",     "code", "kbd",
                                                 "samp", "var", "cite", "ins", "del",    "font", "a"};
  for (std::string_view e : kInline) {
    if (name == e) return true;
  }
  return false;
}

// The end of the tag that starts at text[at] ("<"), past its ">", quoted
// values read whole; npos when it never ends.
size_t TagEnd(std::string_view text, size_t at) {
  char quote = 0;
  for (size_t i = at + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

bool EndsUrl(char c) {
  return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\'' || c == '<' || c == '>';
}

}  // namespace

std::string ReadingText(std::string_view stored) {
  std::string shown;
  shown.reserve(stored.size());
  for (size_t i = 0; i < stored.size();) {
    const char c = stored[i];
    if (c == '<') {
      // What stays markup after the sanitizer is a tag of an allowed
      // element; every other "<" is written "&lt;".
      const size_t end = TagEnd(stored, i);
      if (end != std::string_view::npos) {
        if (!IsInlineTag(stored.substr(i, end - i))) shown.push_back(' ');
        i = end;
        continue;
      }
    }
    const auto u = static_cast<unsigned char>(c);
    shown.push_back(u < 32 || u == 127 ? ' ' : c);
    ++i;
  }
  return DecodedReferences(shown);
}

size_t CountLinks(std::string_view stored) {
  const std::string text = DecodedReferences(stored);
  size_t links = 0;
  for (size_t i = 0; i < text.size();) {
    const bool nameStart = i == 0 || !(IsAsciiAlpha(text[i - 1]) || IsAsciiDigit(text[i - 1]) || text[i - 1] == '.' ||
                                       text[i - 1] == '/' || text[i - 1] == '-' || text[i - 1] == '@');
    bool link = false;
    if (text.compare(i, 3, "://") == 0) {
      // A scheme of two letters or more right before it.
      size_t s = i;
      while (s > 0 && (IsAsciiAlpha(text[s - 1]) || IsAsciiDigit(text[s - 1]) || text[s - 1] == '+' ||
                       text[s - 1] == '.' || text[s - 1] == '-')) {
        --s;
      }
      while (s < i && !IsAsciiAlpha(text[s])) ++s;
      link = i - s >= 2;
    } else if (nameStart && (StartsWithLower(text, i, "www.") || StartsWithLower(text, i, "mailto:"))) {
      link = true;
    }
    if (!link) {
      ++i;
      continue;
    }
    ++links;
    while (i < text.size() && !EndsUrl(text[i])) ++i;
  }
  return links;
}

PostHistory::Verdict CheckVisitorMessage(State& st, int slot, std::string_view uniqueId,
                                         const std::string& address, std::string_view stored) {
  // A reload first, so that it is silent whatever else it would meet; what
  // the message says before how soon it comes, so that a visitor learns
  // what to change before he waits.
  const uint32_t now = st.host->TickMs();
  const PostHistory::Verdict repeat = st.Posts.Repeat(slot, uniqueId, stored, now);
  if (repeat.kind != Refusal::kNone) return repeat;
  if (st.Words.Rules() > 0 && st.Words.Matches(ReadingText(stored))) return {Refusal::kWord, 0};
  const int maxLinks = MaxLinksPerMessage(st);
  if (maxLinks != INT_MAX && CountLinks(stored) > size_t(maxLinks)) return {Refusal::kLinks, 0};
  return st.Posts.Rate(slot, uniqueId, address, now, LimitsOf(st));
}

void NoteVisitorMessage(State& st, int slot, std::string_view uniqueId, const std::string& address,
                        std::string_view stored) {
  st.Posts.Note(slot, uniqueId, address, stored, st.host->TickMs(), LimitsOf(st));
}

std::string RefusalLine(const State& st, const PostHistory::Verdict& verdict) {
  switch (verdict.kind) {
    case Refusal::kRepeat:
    case Refusal::kTooFast: {
      std::string line = st.LanguageText[kLangTooFast];
      ReplaceFirst(line, kSecondsMarker, std::to_string(verdict.waitSeconds));
      return line;
    }
    case Refusal::kWord: return st.LanguageText[kLangWordNotAllowed];
    case Refusal::kLinks: return st.LanguageText[kLangTooManyLinks];
    case Refusal::kReload:
    case Refusal::kNone: break;
  }
  return {};
}

}  // namespace pvx
