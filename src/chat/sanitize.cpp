// The allow-list sanitizer for visitor text.
//
// Allowed elements and their attributes (names in any letter case):
//
//   B I U S STRIKE EM STRONG BIG SMALL SUB SUP TT CODE KBD SAMP VAR CITE
//   INS DEL PRE BLOCKQUOTE CENTER DL DT DD        no attributes
//   P DIV H1 H2 H3 H4 H5 H6                       ALIGN
//   BR                                            CLEAR
//   HR                                            ALIGN SIZE WIDTH NOSHADE
//   UL                                            TYPE
//   OL                                            TYPE START
//   LI                                            TYPE VALUE
//   FONT                                          COLOR SIZE FACE
//   IMG    SRC ALT TITLE WIDTH HEIGHT BORDER ALIGN HSPACE VSPACE
//   A      HREF TITLE
//
// URLs: IMG SRC may be http:, https: or a reference without a scheme
// ("/pic.gif", "pic.gif", "//host/pic.gif", which the browser fetches over
// the page's own http); A HREF may also be mailto:. The scheme is judged
// after character references (named, decimal, hexadecimal, with or without
// ";") are decoded and every space and control character is removed, in
// any letter case.
//
// Nothing a visitor typed is taken away: what cannot stay as markup shows
// as text, its "<" written as "&lt;" (and, for a whole tag, its ">" as
// "&gt;"), so that the reader sees what was typed:
// - any other element (script, style, iframe, object, embed, form, input,
//   table parts, meta, link, base, svg, math, unknown names, ...), and an
//   allowed element's start tag that carries an attribute not listed above
//   (every on... handler, STYLE, ID, NAME, CLASS, ... or a word such as
//   "and" in "a<b and b>c"), a URL of another scheme, or an attribute twice:
//   the whole tag shows as text, and so does the closing tag that matches
//   a start tag shown that way;
// - comments, "<!", "<?", "</" without a name, and a "<" that starts a tag
//   which never ends (or holds another "<" before its end) show as text:
//   their "<" is written as "&lt;" and the rest is read as usual;
// - a "<" at the very end, or followed by another "<", is written as
//   "&lt;", so it cannot join the markup that follows it in the page.
// What the balance of the page needs: a closing tag of an allowed element
// that is not open is dropped, as a browser ignores it; closing a still
// open element closes those opened inside it first; elements left open are
// closed at the end of the text; a new P, LI, DT, DD, A or heading closes
// the one the browser would close, with an explicit closing tag.
//
// Inside a tag every character below 32 is a space, as the page shows it:
// it separates names and attributes and ends an unquoted value.
//
// Text outside tags is copied unchanged, and so is an allowed tag whose
// attributes are all allowed and plainly written. A tag written unusually
// (back quotes or quote characters in an unquoted value, no space between
// attributes, "/" between attributes, a character below 32) is written
// anew: every value in double quotes, with '"' as "&quot;", '`' as "&#96;"
// and a character below 32 as a space.
//
// The work is one pass: a tag is looked for only up to the next "<", so
// the time is linear in the length of the text.
#include "chat/sanitize.h"

#include <cstdlib>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace pvx {

namespace {

enum class AttrKind : uint8_t { kText, kHref, kSrc };

struct AttrRule {
  std::string_view name;  // lower case
  AttrKind kind;
};

enum ElementFlag : uint8_t {
  kVoid = 1,       // never has content or a closing tag
  kClosesP = 2,    // its start closes an open P
  kHeading = 4,
};

struct ElementRule {
  std::string_view name;  // lower case
  uint8_t flags;
  std::array<AttrRule, 9> attrs;  // unused entries have an empty name
};

constexpr AttrRule Plain(std::string_view n) { return {n, AttrKind::kText}; }

constexpr std::array kElements = {
    ElementRule{"b", 0, {}},
    ElementRule{"i", 0, {}},
    ElementRule{"u", 0, {}},
    ElementRule{"s", 0, {}},
    ElementRule{"strike", 0, {}},
    ElementRule{"em", 0, {}},
    ElementRule{"strong", 0, {}},
    ElementRule{"big", 0, {}},
    ElementRule{"small", 0, {}},
    ElementRule{"sub", 0, {}},
    ElementRule{"sup", 0, {}},
    ElementRule{"tt", 0, {}},
    ElementRule{"code", 0, {}},
    ElementRule{"kbd", 0, {}},
    ElementRule{"samp", 0, {}},
    ElementRule{"var", 0, {}},
    ElementRule{"cite", 0, {}},
    ElementRule{"ins", 0, {}},
    ElementRule{"del", 0, {}},
    ElementRule{"pre", kClosesP, {}},
    ElementRule{"blockquote", kClosesP, {}},
    ElementRule{"center", kClosesP, {}},
    ElementRule{"dl", kClosesP, {}},
    ElementRule{"dt", kClosesP, {}},
    ElementRule{"dd", kClosesP, {}},
    ElementRule{"p", kClosesP, {Plain("align")}},
    ElementRule{"div", kClosesP, {Plain("align")}},
    ElementRule{"h1", kClosesP | kHeading, {Plain("align")}},
    ElementRule{"h2", kClosesP | kHeading, {Plain("align")}},
    ElementRule{"h3", kClosesP | kHeading, {Plain("align")}},
    ElementRule{"h4", kClosesP | kHeading, {Plain("align")}},
    ElementRule{"h5", kClosesP | kHeading, {Plain("align")}},
    ElementRule{"h6", kClosesP | kHeading, {Plain("align")}},
    ElementRule{"br", kVoid, {Plain("clear")}},
    ElementRule{"hr", kVoid | kClosesP,
                {Plain("align"), Plain("size"), Plain("width"), Plain("noshade")}},
    ElementRule{"ul", kClosesP, {Plain("type")}},
    ElementRule{"ol", kClosesP, {Plain("type"), Plain("start")}},
    ElementRule{"li", kClosesP, {Plain("type"), Plain("value")}},
    ElementRule{"font", 0, {Plain("color"), Plain("size"), Plain("face")}},
    ElementRule{"img", kVoid,
                {AttrRule{"src", AttrKind::kSrc}, Plain("alt"), Plain("title"),
                 Plain("width"), Plain("height"), Plain("border"), Plain("align"),
                 Plain("hspace"), Plain("vspace")}},
    ElementRule{"a", 0, {AttrRule{"href", AttrKind::kHref}, Plain("title")}},
};

constexpr int kNoElement = -1;

constexpr int IndexOf(std::string_view name) {
  for (size_t e = 0; e < kElements.size(); ++e) {
    if (kElements[e].name == name) return static_cast<int>(e);
  }
  return kNoElement;
}

constexpr int kP = IndexOf("p"), kA = IndexOf("a"), kUl = IndexOf("ul"),
              kOl = IndexOf("ol"), kLi = IndexOf("li"), kDl = IndexOf("dl"),
              kDt = IndexOf("dt"), kDd = IndexOf("dd");
constexpr size_t kLongestName = 10;  // "blockquote"

// The characters that separate names and attributes inside a tag, and end
// an unquoted value: the browser's spaces, and every other character below
// 32 too, since the page shows each of them as a space (AppendShownText).
// A tag that holds one is written anew without it, so that the page writer
// finds nothing to change inside a tag.
bool IsSpace(char c) { return static_cast<unsigned char>(c) <= ' '; }

bool IsControl(char c) { return static_cast<unsigned char>(c) < ' '; }

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool EqualsLower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t k = 0; k < text.size(); ++k) {
    if (Lower(text[k]) != lower[k]) return false;
  }
  return true;
}

int FindElement(std::string_view name) {
  if (name.size() > kLongestName) return kNoElement;
  for (size_t e = 0; e < kElements.size(); ++e) {
    if (EqualsLower(name, kElements[e].name)) return static_cast<int>(e);
  }
  return kNoElement;
}

const AttrRule* FindAttr(const ElementRule& element, std::string_view name) {
  if (name.size() > kLongestName) return nullptr;
  for (const AttrRule& rule : element.attrs) {
    if (!rule.name.empty() && EqualsLower(name, rule.name)) return &rule;
  }
  return nullptr;
}

// ---- URLs ---------------------------------------------------------------

struct NamedReference {
  std::string_view name;  // compared in any letter case
  std::string_view text;
};

// The named references that stand for characters a scheme or its ending
// could be made of, or that a browser strips from a URL. Any other name
// stays as written, and its "&" then stops a scheme from being read.
constexpr std::array<NamedReference, 17> kNamedReferences = {{
    {"colon", ":"},   {"tab", "\t"},   {"newline", "\n"}, {"sol", "/"},
    {"quest", "?"},   {"num", "#"},    {"period", "."},   {"plus", "+"},
    {"amp", "&"},     {"lt", "<"},     {"gt", ">"},       {"quot", "\""},
    {"apos", "'"},    {"bsol", "\\"},  {"fjlig", "fj"},   {"nbsp", "\xA0"},
    {"hyphen", "\x80"},
}};

// Decodes the character references of an attribute value, leniently: a
// number or name is taken with or without its ";". Code points beyond
// ASCII become the byte 0x80, which no scheme holds.
std::string DecodeReferences(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  size_t k = 0;
  while (k < value.size()) {
    char c = value[k];
    if (c != '&') {
      out += c;
      ++k;
      continue;
    }
    size_t j = k + 1;
    if (j < value.size() && value[j] == '#') {
      ++j;
      bool hex = j < value.size() && (value[j] == 'x' || value[j] == 'X');
      if (hex) ++j;
      uint32_t code = 0;
      size_t digits = 0;
      while (j < value.size()) {
        char d = value[j];
        int digit;
        if (d >= '0' && d <= '9') {
          digit = d - '0';
        } else if (hex && d >= 'a' && d <= 'f') {
          digit = d - 'a' + 10;
        } else if (hex && d >= 'A' && d <= 'F') {
          digit = d - 'A' + 10;
        } else {
          break;
        }
        if (code <= 0x10FFFF) code = code * (hex ? 16 : 10) + digit;
        ++digits;
        ++j;
      }
      if (digits == 0) {
        out += c;
        ++k;
        continue;
      }
      if (j < value.size() && value[j] == ';') ++j;
      out += (code >= 1 && code < 0x80) ? static_cast<char>(code) : '\x80';
      k = j;
      continue;
    }
    size_t nameEnd = j;
    while (nameEnd < value.size() && nameEnd - j <= kLongestName &&
           (IsAlpha(value[nameEnd]) ||
            (value[nameEnd] >= '0' && value[nameEnd] <= '9'))) {
      ++nameEnd;
    }
    std::string_view run = value.substr(j, nameEnd - j);
    const NamedReference* found = nullptr;
    for (const NamedReference& ref : kNamedReferences) {
      // A name counts also at the start of a longer run ("&colonx").
      if (run.size() >= ref.name.size() &&
          EqualsLower(run.substr(0, ref.name.size()), ref.name) &&
          (found == nullptr || ref.name.size() > found->name.size())) {
        found = &ref;
      }
    }
    if (found == nullptr) {
      out += c;
      ++k;
      continue;
    }
    out += found->text;
    j += found->name.size();
    if (j < value.size() && value[j] == ';') ++j;
    k = j;
  }
  return out;
}

bool UrlAllowed(std::string_view raw, AttrKind kind) {
  std::string decoded = DecodeReferences(raw);
  std::string url;
  url.reserve(decoded.size());
  for (char c : decoded) {
    auto u = static_cast<unsigned char>(c);
    if (u > 0x20 && u != 0x7F) url += c;
  }
  size_t colon = url.find(':');
  if (colon == std::string::npos) return true;
  size_t pathStart = url.find_first_of("/?#");
  if (pathStart < colon) return true;  // the ":" lies in a path
  std::string_view scheme = std::string_view(url).substr(0, colon);
  if (EqualsLower(scheme, "http") || EqualsLower(scheme, "https")) return true;
  return kind == AttrKind::kHref && EqualsLower(scheme, "mailto");
}

// ---- Tags -----------------------------------------------------------------

struct Attr {
  std::string_view name;
  std::string_view value;  // as written, references undecoded
  bool hasValue = false;
};

struct Tag {
  bool closing = false;
  std::string_view name;
  std::vector<Attr> attrs;
  bool selfClosing = false;  // "/" just before ">"
  bool unusual = false;      // would read differently in some browsers
  size_t end = 0;            // index of the ">"
};

// Reads the tag at `start` (a "<" followed by a letter, or "</" and a
// letter) the way a browser tokenizes it. Fails when the text ends, or
// holds another "<", before the tag's ">": each character is then looked at
// by the tag attempt of the nearest "<" before it only.
bool ReadTag(std::string_view t, size_t start, Tag& tag) {
  const size_t n = t.size();
  size_t j = start + 1;
  if (j < n && t[j] == '/') {
    tag.closing = true;
    ++j;
  }
  size_t nameStart = j;
  while (j < n && !IsSpace(t[j]) && t[j] != '/' && t[j] != '>') {
    if (t[j] == '<') return false;
    ++j;
  }
  tag.name = t.substr(nameStart, j - nameStart);
  while (true) {
    while (j < n && IsSpace(t[j])) ++j;
    if (j >= n) return false;
    char c = t[j];
    if (c == '>') break;
    if (c == '<') return false;
    if (c == '/') {
      ++j;
      if (j < n && t[j] == '>') {
        tag.selfClosing = true;
        break;
      }
      tag.unusual = true;
      continue;
    }
    Attr attr;
    size_t attrStart = j;
    ++j;  // the first character belongs to the name, even a "="
    while (j < n && !IsSpace(t[j]) && t[j] != '/' && t[j] != '>' &&
           t[j] != '=') {
      if (t[j] == '<') return false;
      ++j;
    }
    attr.name = t.substr(attrStart, j - attrStart);
    size_t afterName = j;
    while (j < n && IsSpace(t[j])) ++j;
    if (j < n && t[j] == '=') {
      ++j;
      while (j < n && IsSpace(t[j])) ++j;
      if (j >= n) return false;
      attr.hasValue = true;
      char q = t[j];
      if (q == '"' || q == '\'') {
        size_t valueStart = ++j;
        while (j < n && t[j] != q) {
          if (t[j] == '<') return false;
          ++j;
        }
        if (j >= n) return false;
        attr.value = t.substr(valueStart, j - valueStart);
        ++j;
        if (j < n && !IsSpace(t[j]) && t[j] != '/' && t[j] != '>') {
          tag.unusual = true;  // the next attribute follows without a space
        }
      } else if (q == '>') {
        tag.unusual = true;  // "name=" and the end: an empty value
      } else {
        size_t valueStart = j;
        while (j < n && !IsSpace(t[j]) && t[j] != '>') {
          char v = t[j];
          if (v == '<') return false;
          if (v == '"' || v == '\'' || v == '`') tag.unusual = true;
          ++j;
        }
        attr.value = t.substr(valueStart, j - valueStart);
      }
    } else {
      j = afterName;  // a name alone; what follows starts the next one
    }
    tag.attrs.push_back(attr);
  }
  tag.end = j;
  return true;
}

void AppendEscapedValue(std::string& out, std::string_view value) {
  for (char c : value) {
    if (IsControl(c)) {
      out += ' ';  // as the page would show it
    } else if (c == '"') {
      out += "&quot;";
    } else if (c == '`') {
      out += "&#96;";
    } else {
      out += c;
    }
  }
}

// Text shown as text: its angle brackets as references.
void AppendAsText(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
}

class Sanitizer {
 public:
  explicit Sanitizer(std::string_view text) : t_(text) {}

  std::string Run() {
    out_.reserve(t_.size() + 16);
    size_t i = 0;
    const size_t n = t_.size();
    while (i < n) {
      if (t_[i] != '<') {
        size_t next = t_.find('<', i);
        if (next == std::string_view::npos) next = n;
        out_.append(t_.substr(i, next - i));
        i = next;
        continue;
      }
      i = AtAngle(i);
    }
    while (!open_.empty()) CloseTop();
    return std::move(out_);
  }

 private:
  struct Open {
    int element;
    std::string_view name;  // as written in its start tag
    // Stack index of the nearest UL, OL or LI at or below this entry (-1
    // for none), and of the nearest DL, DT or DD: so a new item finds the
    // one it closes without walking the stack.
    int nearestListPart;
    int nearestDefinitionPart;
  };

  void Push(int element, std::string_view name) {
    int here = static_cast<int>(open_.size());
    int list = open_.empty() ? -1 : open_.back().nearestListPart;
    int definition = open_.empty() ? -1 : open_.back().nearestDefinitionPart;
    if (element == kUl || element == kOl || element == kLi) list = here;
    if (element == kDl || element == kDt || element == kDd) definition = here;
    open_.push_back({element, name, list, definition});
    ++openCount_.at(element);
  }

  // Handles the "<" at `i`; returns where the scan goes on.
  size_t AtAngle(size_t i) {
    const size_t n = t_.size();
    if (i + 1 >= n) return EscapeAngle(i);
    char d = t_[i + 1];
    // Comments, declarations and processing instructions show as text.
    if (d == '!' || d == '?') return EscapeAngle(i);
    if (d == '/') {
      if (i + 2 < n && IsAlpha(t_[i + 2])) return AtTag(i);
      return EscapeAngle(i);
    }
    if (IsAlpha(d)) return AtTag(i);
    // The next "<" may start something that goes (a comment, a stray
    // closing tag), which would join this "<" to what follows it.
    if (d == '<') return EscapeAngle(i);
    out_ += '<';  // "a < b", "<3": text to a browser as well
    return i + 1;
  }

  size_t EscapeAngle(size_t i) {
    out_ += "&lt;";
    return i + 1;
  }

  // The tag from `i` to `end` as text.
  void ShowTag(size_t i, size_t end) {
    out_ += "&lt;";
    AppendAsText(out_, t_.substr(i + 1, end - i - 1));
    out_ += "&gt;";
  }

  size_t AtTag(size_t i) {
    Tag tag;
    if (!ReadTag(t_, i, tag)) return EscapeAngle(i);
    int element = FindElement(tag.name);
    if (element == kNoElement) {
      ShowTag(i, tag.end);
    } else if (tag.closing) {
      if (openCount_.at(element) > 0) {
        CloseThrough(element, tag.name);
      } else if (shownCount_.at(element) > 0) {
        // The end of an element whose start tag showed as text.
        --shownCount_.at(element);
        ShowTag(i, tag.end);
      }
      // Any other closing tag of an element that is not open is dropped.
    } else if (!AttributesAllowed(element, tag)) {
      ++shownCount_.at(element);
      ShowTag(i, tag.end);
    } else {
      StartElement(element, tag, t_.substr(i, tag.end - i + 1));
    }
    return tag.end + 1;
  }

  // Every attribute of the start tag is allowed for its element, once,
  // with a URL of an allowed scheme.
  static bool AttributesAllowed(int element, const Tag& tag) {
    const ElementRule& rule = kElements.at(element);
    std::vector<const AttrRule*> seen;
    for (const Attr& attr : tag.attrs) {
      const AttrRule* attrRule = FindAttr(rule, attr.name);
      if (attrRule == nullptr) return false;
      for (const AttrRule* s : seen) {
        if (s == attrRule) return false;
      }
      seen.push_back(attrRule);
      if (attrRule->kind != AttrKind::kText && !UrlAllowed(attr.value, attrRule->kind)) return false;
    }
    return true;
  }

  void StartElement(int element, const Tag& tag, std::string_view written) {
    const ElementRule& rule = kElements.at(element);
    CloseImplied(element);

    if (!tag.unusual && std::find_if(written.begin(), written.end(), IsControl) == written.end()) {
      out_.append(written);
    } else {
      out_ += '<';
      out_.append(tag.name);
      for (const Attr& attr : tag.attrs) {
        out_ += ' ';
        out_.append(attr.name);
        if (attr.hasValue) {
          out_ += "=\"";
          AppendEscapedValue(out_, attr.value);
          out_ += '"';
        }
      }
      if (tag.selfClosing) out_ += " /";
      out_ += '>';
    }
    if ((rule.flags & kVoid) == 0) {
      Push(element, tag.name);
    }
  }

  // What a browser closes by itself when `element` starts, closed here
  // with explicit tags, so that nothing is left for the end of the text
  // that the browser has closed already.
  void CloseImplied(int element) {
    const uint8_t flags = kElements.at(element).flags;
    if (element == kLi) {
      CloseItem(&Open::nearestListPart, kLi);
    } else if (element == kDt || element == kDd) {
      CloseItem(&Open::nearestDefinitionPart, kDt, kDd);
    } else if (element == kA && openCount_.at(kA) > 0) {
      CloseThrough(kA);
    }
    if ((flags & kClosesP) != 0 && openCount_.at(kP) > 0) CloseThrough(kP);
    if ((flags & kHeading) != 0 && !open_.empty() &&
        (kElements.at(open_.back().element).flags & kHeading) != 0) {
      CloseTop();
    }
  }

  // Closes the nearest open item (`item` or `other`) unless its list lies
  // nearer; `nearest` says where the nearest of either is in the stack.
  void CloseItem(int Open::*nearest, int item, int other = kNoElement) {
    if (open_.empty()) return;
    int k = open_.back().*nearest;
    if (k < 0) return;
    int found = open_.at(k).element;
    if (found == item || found == other) CloseThrough(found);
  }

  // Closes the innermost open `element` and what was opened inside it;
  // `written` is the name of an explicit closing tag, if any.
  void CloseThrough(int element, std::string_view written = {}) {
    while (!open_.empty()) {
      if (open_.back().element == element) {
        CloseTop(written);
        return;
      }
      CloseTop();
    }
  }

  void CloseTop(std::string_view written = {}) {
    const Open& top = open_.back();
    out_ += "</";
    out_.append(written.empty() ? top.name : written);
    out_ += '>';
    --openCount_.at(top.element);
    open_.pop_back();
  }

  std::string_view t_;
  std::string out_;
  std::vector<Open> open_;
  std::array<int, kElements.size()> openCount_{};
  // Start tags shown as text whose closing tags have not come yet.
  std::array<int, kElements.size()> shownCount_{};
};

}  // namespace

#ifdef PALAVERIX_FAULT_INJECTION
namespace {
// A test build's switch: PALAVERIX_TEST_NO_SANITIZER=1 passes visitor text
// on as typed, so that a browser test can show what the pages' script
// policy holds back on its own.
bool SanitizerSwitchedOff() {
  static const bool off = [] {
    const char* v = std::getenv("PALAVERIX_TEST_NO_SANITIZER");
    return v != nullptr && std::string_view(v) == "1";
  }();
  return off;
}
}  // namespace
#endif

std::string SanitizeVisitorText(std::string_view text) {
#ifdef PALAVERIX_FAULT_INJECTION
  if (SanitizerSwitchedOff()) return std::string(text);
#endif
  return Sanitizer(text).Run();
}

namespace {

// The first character below 32 at or after `from`; npos when there is
// none. Eight characters at a time: pages are mostly stored text.
size_t FirstControl(std::string_view text, size_t from) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  size_t k = from;
  for (; k + 8 <= text.size(); k += 8) {
    const uint64_t w = EightBytesAt(text.data() + k);
    if (((w - kOnes * 32) & ~w & kHigh) != 0) break;  // a byte below 32 among these
  }
  for (; k < text.size(); ++k) {
    if (static_cast<unsigned char>(text[k]) < 32) return k;
  }
  return std::string_view::npos;
}

}  // namespace

void AppendShownText(std::string& out, std::string_view stored) {
  size_t from = 0;
  for (size_t k = FirstControl(stored, 0); k != std::string_view::npos; k = FirstControl(stored, from)) {
    out.append(stored.substr(from, k - from));
    const auto c = static_cast<unsigned char>(stored[k]);
    if (c == kFilteredCr || c == kFilteredLf) {
      out.append("<BR>");
      // A CR and the LF after it end one line.
      if (c == kFilteredCr && k + 1 < stored.size() && stored[k + 1] == char(kFilteredLf)) ++k;
    } else {
      out += ' ';
    }
    from = k + 1;
  }
  out.append(stored.substr(from));
}

std::string ShownText(std::string_view stored) {
  std::string out;
  out.reserve(stored.size());
  AppendShownText(out, stored);
  return out;
}

}  // namespace pvx
