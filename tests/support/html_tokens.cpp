/*
 * Reads HTML the way a browser's tokenizer does and gives back its tags and comments, so that a
 * test can judge the markup a browser would find. Line ends are normalised first; then one loop
 * walks the text by state, building a tag and adding it to the result at its ">". Text between
 * tags is dropped, and the content of elements such as script is skipped up to their end tag.
 * Character references are decoded in attribute values, and UrlScheme can then tell which scheme
 * such a value names.
 */
#include "support/html_tokens.h"

#include <array>
#include <cstdint>

namespace pvx::test {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool IsWhite(char c) { return c == '\t' || c == '\n' || c == '\f' || c == ' '; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAlnum(char c) { return IsAlpha(c) || (c >= '0' && c <= '9'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

void AppendUtf8(std::string& out, uint32_t code) {
  // Zero, surrogates and anything above 0x10FFFF have no valid character here and become U+FFFD.
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    out.append(kReplacement);
  } else if (code < 0x80) {
    out.push_back(char(code));
  } else if (code < 0x800) {
    // For example 0xA0: 0xA0 >> 6 is 2, giving 0xC2, and the low six bits 0x20 give 0xA0, the same
    // two bytes as "nbsp" in the table below.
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
  bool legacy;  // also read without its ";"
};
// The names that matter to URLs and quoting; others stay as written.
constexpr std::array<Named, 12> kNamed = {{
    {"amp", "&", true}, {"lt", "<", true}, {"gt", ">", true}, {"quot", "\"", true},
    {"nbsp", "\xC2\xA0", true}, {"apos", "'", false}, {"colon", ":", false}, {"tab", "\t", false},
    {"newline", "\n", false}, {"sol", "/", false}, {"num", "#", false}, {"bsol", "\\", false},
}};

// The character reference at t[at] ("&") inside an attribute value, into
// `out`; returns the position after it, or `at` when none stands there.
size_t Reference(std::string_view t, size_t at, std::string& out) {
  size_t j = at + 1;
  if (j < t.size() && t[j] == '#') {
    ++j;
    const bool hex = j < t.size() && (t[j] == 'x' || t[j] == 'X');
    if (hex) ++j;
    uint64_t code = 0;
    size_t digits = 0;
    for (; j < t.size(); ++j, ++digits) {
      const char d = Lower(t[j]);
      int v;
      if (d >= '0' && d <= '9') {
        v = d - '0';
      } else if (hex && d >= 'a' && d <= 'f') {
        v = d - 'a' + 10;
      } else {
        break;
      }
      // Once past 0x10FFFF the value stops growing, so a long run of digits cannot overflow it;
      // the digits are still consumed.
      if (code <= 0x10FFFF) code = code * (hex ? 16 : 10) + uint64_t(v);
    }
    // "&#" or "&#x" without a digit is no reference: nothing is appended and the caller keeps the
    // "&" as text.
    if (digits == 0) return at;
    // The ";" is optional for numbers: "&#58" and "&#58;" both give ":".
    if (j < t.size() && t[j] == ';') ++j;
    AppendUtf8(out, code > 0x10FFFF ? 0xFFFD : uint32_t(code));
    return j;
  }
  // No name in the table begins another one, so the first match settles the outcome. Case counts:
  // "&AMP;" matches nothing and stays as written.
  for (const Named& n : kNamed) {
    if (t.size() - j < n.name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < n.name.size() && same; ++k) same = t[j + k] == n.name[k];
    if (!same) continue;
    size_t end = j + n.name.size();
    if (end < t.size() && t[end] == ';') {
      out.append(n.text);
      return end + 1;
    }
    // Without ";", in a value, only a legacy name not followed by a
    // letter, digit or "=".
    if (!n.legacy || (end < t.size() && (IsAlnum(t[end]) || t[end] == '='))) return at;
    // So "&lt-" becomes "<-", while "&lt=" and "&ltx" stay untouched.
    out.append(n.text);
    return end;
  }
  return at;
}

// The input as the tokenizer sees it: CR LF and a lone CR as LF.
std::string Preprocessed(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      // Skips the LF of a pair, so "\r\n" gives one newline and "\r\r" gives two.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// `at` must not exceed t.size(), as the unsigned subtraction would wrap, and `lower` must already
// be in lower case.
bool StartsWithLower(std::string_view t, size_t at, std::string_view lower) {
  if (t.size() - at < lower.size()) return false;
  for (size_t k = 0; k < lower.size(); ++k) {
    if (Lower(t[at + k]) != lower[k]) return false;
  }
  return true;
}

enum class State {
  kData, kTagOpen, kEndTagOpen, kTagName, kBeforeAttrName, kAttrName, kAfterAttrName,
  kBeforeAttrValue, kValueDouble, kValueSingle, kValueUnquoted, kAfterValueQuoted,
  kSelfClosing,
};

// The elements whose content the tree builder has the tokenizer read as
// text up to their end tag (scripting on), and the one that takes the rest.
bool IsTextElement(std::string_view name) {
  for (std::string_view e : {"title", "textarea", "style", "xmp", "iframe", "noembed", "noframes",
                             "noscript", "script"}) {
    if (name == e) return true;
  }
  return false;
}

}  // namespace

std::vector<HtmlToken> HtmlTokens(std::string_view input) {
  const std::string t = Preprocessed(input);
  const size_t n = t.size();
  std::vector<HtmlToken> tokens;
  // The tag being built. It reaches `tokens` through emit alone, so a tag that the input's end
  // cuts off is dropped.
  HtmlToken tag;
  State state = State::kData;
  const auto newAttr = [&] { tag.attrs.emplace_back(); };
  const auto appendName = [&](std::string& to, char c) {
    if (c == '\0') {
      to.append(kReplacement);
    } else {
      to.push_back(Lower(c));
    }
  };
  size_t i = 0;
  // Emits the tag; returns where the data goes on (past a text element's
  // content).
  const auto emit = [&]() {
    // Callers step past the ">" before calling, because the search below starts at i and may move
    // it.
    tokens.push_back(tag);
    const HtmlToken& done = tokens.back();
    state = State::kData;
    // An end tag opens no text content, so reading goes on as data right behind it.
    if (done.kind != HtmlToken::kStartTag) return;
    if (done.name == "plaintext") {
      // Nothing ends a plaintext element; the rest of the input is its text.
      i = n;
      return;
    }
    if (!IsTextElement(done.name)) return;
    // The content is text up to "</name" and a space, "/" or ">".
    for (size_t k = t.find("</", i); k != std::string::npos; k = t.find("</", k + 1)) {
      const size_t after = k + 2 + done.name.size();
      // The character behind the name decides: "</titlex>" does not close a title, "</TITLE >"
      // does.
      if (StartsWithLower(t, k + 2, done.name) && after < n && (IsWhite(t[after]) || t[after] == '/' || t[after] == '>')) {
        // Stops at the "<", so that the end tag itself is read and reported as an ordinary tag.
        i = k;
        return;
      }
    }
    // With no matching end tag the rest of the input is content, and no further token comes.
    i = n;
  };
  // `from` is the position behind "<!", or that of the character which made the construct a bogus
  // comment. Returns where reading goes on, n when the comment is not closed.
  const auto comment = [&](size_t from) {
    // "<!--" ... "-->" (also "<!-->" and "<!--->"), or a bogus one to ">".
    tokens.push_back(HtmlToken{HtmlToken::kComment, {}, {}, false});
    if (t.compare(from, 2, "--") == 0) {
      size_t k = from + 2;
      if (t.compare(k, 1, ">") == 0) return k + 1;
      if (t.compare(k, 2, "->") == 0) return k + 2;
      for (; k < n; ++k) {
        if (t.compare(k, 3, "-->") == 0) return k + 3;
        if (t.compare(k, 4, "--!>") == 0) return k + 4;
      }
      return n;
    }
    const size_t end = t.find('>', from);
    return end == std::string::npos ? n : end + 1;
  };
  // Runs once more at i == n, so that each state can deal with the end itself. There c is '\0',
  // which a real NUL byte also gives; `eof` tells them apart.
  while (i <= n) {
    const bool eof = i == n;
    const char c = eof ? '\0' : t[i];
    switch (state) {
      case State::kData:
        if (eof) return tokens;
        if (c == '<') state = State::kTagOpen;
        ++i;
        break;
      case State::kTagOpen:
        if (eof) return tokens;
        if (c == '!') {
          i = comment(i + 1);
          state = State::kData;
        } else if (c == '/') {
          state = State::kEndTagOpen;
          ++i;
        } else if (IsAlpha(c)) {
          tag = HtmlToken{HtmlToken::kStartTag, {}, {}, false};
          // i stays put: the letter is read again as the first of the name.
          state = State::kTagName;
        } else if (c == '?') {
          i = comment(i);
          state = State::kData;
        } else {
          state = State::kData;  // the "<" was text; this character is read again
        }
        break;
      case State::kEndTagOpen:
        if (eof) return tokens;
        if (IsAlpha(c)) {
          tag = HtmlToken{HtmlToken::kEndTag, {}, {}, false};
          state = State::kTagName;
        } else if (c == '>') {
          // "</>" yields no token.
          state = State::kData;
          ++i;
        } else {
          i = comment(i);
          state = State::kData;
        }
        break;
      case State::kTagName:
        if (eof) return tokens;
        ++i;
        if (IsWhite(c)) {
          state = State::kBeforeAttrName;
        } else if (c == '/') {
          state = State::kSelfClosing;
        } else if (c == '>') {
          emit();
        } else {
          appendName(tag.name, c);
        }
        break;
      case State::kBeforeAttrName:
        if (!eof && IsWhite(c)) {
          ++i;
        } else if (eof || c == '/' || c == '>') {
          // Hands over without consuming, so that kAfterAttrName deals with "/", ">" and the end
          // in one place.
          state = State::kAfterAttrName;
        } else if (c == '=') {
          newAttr();
          // A "=" where a name should begin belongs to the name: "<a =b>" has an attribute named
          // "=b" with an empty value.
          tag.attrs.back().first = "=";
          state = State::kAttrName;
          ++i;
        } else {
          newAttr();
          state = State::kAttrName;
        }
        break;
      case State::kAttrName:
        if (eof || IsWhite(c) || c == '/' || c == '>') {
          state = State::kAfterAttrName;
        } else if (c == '=') {
          state = State::kBeforeAttrValue;
          ++i;
        } else {
          appendName(tag.attrs.back().first, c);
          ++i;
        }
        break;
      case State::kAfterAttrName:
        if (eof) return tokens;
        if (IsWhite(c)) {
          ++i;
        } else if (c == '/') {
          state = State::kSelfClosing;
          ++i;
        } else if (c == '=') {
          // An "=" arrives here after white space behind a name, as in "href = x"; kBeforeAttrName
          // passes on just "/", ">" and the end. An attribute therefore exists for the value
          // states to fill.
          state = State::kBeforeAttrValue;
          ++i;
        } else if (c == '>') {
          ++i;
          emit();
        } else {
          newAttr();
          state = State::kAttrName;
        }
        break;
      case State::kBeforeAttrValue:
        if (!eof && IsWhite(c)) {
          ++i;
        } else if (c == '"' && !eof) {
          state = State::kValueDouble;
          ++i;
        } else if (c == '\'' && !eof) {
          state = State::kValueSingle;
          ++i;
        } else if (c == '>' && !eof) {
          // "<a href=>" ends the tag and leaves the value empty.
          ++i;
          emit();
        } else {
          state = State::kValueUnquoted;
        }
        break;
      case State::kValueDouble:
      case State::kValueSingle: {
        if (eof) return tokens;
        const char quote = state == State::kValueDouble ? '"' : '\'';
        std::string& value = tag.attrs.back().second;
        if (c == quote) {
          state = State::kAfterValueQuoted;
          ++i;
        } else if (c == '&') {
          const size_t next = Reference(t, i, value);
          // An unmoved position means no reference was found; the "&" is then kept and stepped
          // over, or the loop would stand still.
          if (next == i) {
            value.push_back(c);
            ++i;
          } else {
            i = next;
          }
        } else {
          if (c == '\0') {
            value.append(kReplacement);
          } else {
            value.push_back(c);
          }
          ++i;
        }
        break;
      }
      case State::kValueUnquoted: {
        if (eof) return tokens;
        std::string& value = tag.attrs.back().second;
        // White space, ">" and the end of input alone end an unquoted value. A "/" is part of it:
        // "<a href=x/>" has the value "x/" and is not self-closing.
        if (IsWhite(c)) {
          state = State::kBeforeAttrName;
          ++i;
        } else if (c == '>') {
          ++i;
          emit();
        } else if (c == '&') {
          const size_t next = Reference(t, i, value);
          if (next == i) {
            value.push_back(c);
            ++i;
          } else {
            i = next;
          }
        } else {
          if (c == '\0') {
            value.append(kReplacement);
          } else {
            value.push_back(c);
          }
          ++i;
        }
        break;
      }
      case State::kAfterValueQuoted:
        if (eof) return tokens;
        if (IsWhite(c)) {
          state = State::kBeforeAttrName;
          ++i;
        } else if (c == '/') {
          state = State::kSelfClosing;
          ++i;
        } else if (c == '>') {
          ++i;
          emit();
        } else {
          // A missing space does not join attributes: in a="1"b="2" the b is read again as the
          // start of a new name.
          state = State::kBeforeAttrName;
        }
        break;
      case State::kSelfClosing:
        if (eof) return tokens;
        if (c == '>') {
          tag.selfClosing = true;
          ++i;
          emit();
        } else {
          // A "/" not followed by ">" only separates: "<a/b>" is an a with an attribute b.
          state = State::kBeforeAttrName;
        }
        break;
    }
  }
  return tokens;
}

std::string Describe(const HtmlToken& token) {
  if (token.kind == HtmlToken::kComment) return "<!-- -->";
  std::string out = token.kind == HtmlToken::kEndTag ? "</" : "<";
  out += token.name;
  // Values are printed decoded and without escaping, so the result is for reading, not for parsing
  // again.
  for (const auto& [name, value] : token.attrs) out += " " + name + "=\"" + value + "\"";
  return out + (token.selfClosing ? " />" : ">");
}

std::string UrlScheme(std::string_view url) {
  std::string u;
  for (char c : url) {
    // Tabs and line breaks are dropped wherever they stand, as browsers do: "ht\ntp:" has the
    // scheme "http".
    if (c != '\t' && c != '\n' && c != '\r') u.push_back(c);
  }
  // Control characters and spaces go from both ends alone; one left inside makes the scheme
  // invalid below.
  size_t from = 0, to = u.size();
  while (from < to && static_cast<unsigned char>(u[from]) <= 0x20) ++from;
  while (to > from && static_cast<unsigned char>(u[to - 1]) <= 0x20) --to;
  u = u.substr(from, to - from);
  if (u.empty() || !IsAlpha(u[0])) return {};
  std::string scheme;
  for (char c : u) {
    if (c == ':') return scheme;
    // A character no scheme may hold before the first ":" means there is none: "a/b:c" gives an
    // empty result.
    if (!(IsAlnum(c) || c == '+' || c == '-' || c == '.')) return {};
    scheme.push_back(Lower(c));
  }
  // No colon at all, as in a relative URL such as "page".
  return {};
}

}  // namespace pvx::test
