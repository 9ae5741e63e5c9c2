// Fuzz target: the message filter in every mode, and the visitor-text
// sanitizer over the raw text and over each filtered result, as request
// dispatch runs them.
//
// Each result is checked against what must hold whatever the input:
// - the filter gives what its algorithm gives (a plain model of it below);
// - the sanitizer's output, followed by more page markup, leaves a browser's
//   tokenizer at that markup in the data state; every tag in it is an
//   allowed element with allowed attributes; no URL attribute carries a
//   scheme other than http, https (and mailto for links); no comment,
//   declaration or processing instruction; elements close in order and none
//   is left open.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "chat/filter.h"
#include "chat/sanitize.h"
#include "support/fakes.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "fuzz_filter: %s\n", what);
  std::fprintf(stderr, "  detail (%zu bytes): ", detail.size());
  for (unsigned char c : detail) {
    if (c >= 32 && c < 127) std::fputc(c, stderr);
    else std::fprintf(stderr, "\\x%02X", c);
  }
  std::fputc('\n', stderr);
  std::abort();
}

// ---- The filter as its algorithm states it ---------------------------------

int LeadingHex(std::string_view code) {
  int value = 0;
  for (char c : code) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    value = value * 16 + d;
  }
  return value;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}

std::string ModelFilter(std::string t, int mode, int keepImg, int keepFont, bool& failed) {
  failed = false;
  if (t.empty()) return t;
  for (char& c : t)
    if (c == '+') c = ' ';
  size_t search = 0;
  for (;;) {
    const size_t p = t.find('%', search);
    if (p == std::string::npos) break;
    if (t.size() - p < 3) {
      failed = true;
      return pvx::kInvalidCharacters;
    }
    const int v = LeadingHex(std::string_view(t).substr(p + 1, 2));
    t.replace(p, 3, 1, char(v >= 32 ? v : v + 16));
    search = p + 1;
  }
  if (mode == 1) {
    size_t scan = 0;
    for (;;) {
      const size_t p = t.find('<', scan);
      if (p == std::string::npos) break;
      const size_t g = t.find('>', p);
      if (g == std::string::npos) {
        std::string kept;
        for (char c : t)
          if (c != '<') kept += c;
        t = kept;
        break;
      }
      const std::string tag = Upper(t.substr(p, g - p + 1));
      const bool img = tag.find("IMG") != std::string::npos;
      const bool font = tag.find("FONT") != std::string::npos;
      if ((img || font) && (!img || keepImg) && (!font || keepFont)) {
        scan = p + 1;
      } else {
        t.erase(p, g - p + 1);
        scan = p;
      }
    }
  } else if (mode == 2) {
    size_t p = t.find('<');
    if (p != std::string::npos) t.erase(p, 1);
    p = t.find('>');
    if (p != std::string::npos) t.erase(p, 1);
  }
  return t;
}

// ---- A browser's view of the sanitized text ----------------------------------

struct AllowedElement {
  std::string_view name;
  bool isVoid;
  std::vector<std::string_view> attrs;
};

const std::vector<AllowedElement>& Allowed() {
  static const std::vector<AllowedElement> list = {
      {"b", false, {}}, {"i", false, {}}, {"u", false, {}}, {"s", false, {}},
      {"strike", false, {}}, {"em", false, {}}, {"strong", false, {}}, {"big", false, {}},
      {"small", false, {}}, {"sub", false, {}}, {"sup", false, {}}, {"tt", false, {}},
      {"code", false, {}}, {"kbd", false, {}}, {"samp", false, {}}, {"var", false, {}},
      {"cite", false, {}}, {"ins", false, {}}, {"del", false, {}}, {"pre", false, {}},
      {"blockquote", false, {}}, {"center", false, {}}, {"dl", false, {}}, {"dt", false, {}},
      {"dd", false, {}},
      {"p", false, {"align"}}, {"div", false, {"align"}},
      {"h1", false, {"align"}}, {"h2", false, {"align"}}, {"h3", false, {"align"}},
      {"h4", false, {"align"}}, {"h5", false, {"align"}}, {"h6", false, {"align"}},
      {"br", true, {"clear"}},
      {"hr", true, {"align", "size", "width", "noshade"}},
      {"ul", false, {"type"}}, {"ol", false, {"type", "start"}}, {"li", false, {"type", "value"}},
      {"font", false, {"color", "size", "face"}},
      {"img", true, {"src", "alt", "title", "width", "height", "border", "align", "hspace", "vspace"}},
      {"a", false, {"href", "title"}},
  };
  return list;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return out;
}

const AllowedElement* FindAllowed(std::string_view lowerName) {
  for (const AllowedElement& e : Allowed())
    if (e.name == lowerName) return &e;
  return nullptr;
}

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiAlnum(char c) { return IsAsciiAlpha(c) || (c >= '0' && c <= '9'); }
bool IsTagSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Character references as a browser decodes them in an attribute value,
// limited to those that can spell a scheme: numeric ones and the named
// ones for ASCII punctuation, tab, new line and "fj".
std::string DecodeAttribute(std::string_view v) {
  static const std::pair<std::string_view, std::string_view> named[] = {
      {"colon;", ":"}, {"Tab;", "\t"}, {"NewLine;", "\n"}, {"period;", "."},
      {"plus;", "+"}, {"fjlig;", "fj"}, {"sol;", "/"}, {"num;", "#"}, {"quest;", "?"},
      {"amp;", "&"}, {"amp", "&"},
  };
  std::string out;
  for (size_t k = 0; k < v.size();) {
    if (v[k] != '&') {
      out += v[k++];
      continue;
    }
    size_t j = k + 1;
    if (j < v.size() && v[j] == '#') {
      ++j;
      const bool hex = j < v.size() && (v[j] == 'x' || v[j] == 'X');
      if (hex) ++j;
      uint32_t code = 0;
      size_t digits = 0;
      while (j < v.size()) {
        const char d = v[j];
        int x;
        if (d >= '0' && d <= '9') x = d - '0';
        else if (hex && d >= 'a' && d <= 'f') x = d - 'a' + 10;
        else if (hex && d >= 'A' && d <= 'F') x = d - 'A' + 10;
        else break;
        if (code < 0x110000) code = code * (hex ? 16 : 10) + uint32_t(x);
        ++digits;
        ++j;
      }
      if (digits == 0) {
        out += v[k++];
        continue;
      }
      if (j < v.size() && v[j] == ';') ++j;
      out += (code > 0 && code < 0x80) ? char(code) : '\x80';
      k = j;
      continue;
    }
    bool done = false;
    for (const auto& [name, text] : named) {
      if (v.substr(j, name.size()) == name) {
        out += text;
        k = j + name.size();
        done = true;
        break;
      }
    }
    if (!done) out += v[k++];
  }
  return out;
}

// The scheme a browser reads from the URL, lower-cased; empty for none.
std::string SchemeOf(std::string_view raw) {
  std::string url = DecodeAttribute(raw);
  // Leading and trailing C0 controls and spaces go; tabs and new lines go
  // wherever they stand.
  size_t b = 0, e = url.size();
  while (b < e && (unsigned char)url[b] <= 0x20) ++b;
  while (e > b && (unsigned char)url[e - 1] <= 0x20) --e;
  std::string s;
  for (size_t k = b; k < e; ++k)
    if (url[k] != '\t' && url[k] != '\n' && url[k] != '\r') s += url[k];
  if (s.empty() || !IsAsciiAlpha(s[0])) return {};
  size_t k = 1;
  while (k < s.size() && (IsAsciiAlnum(s[k]) || s[k] == '+' || s[k] == '-' || s[k] == '.')) ++k;
  if (k >= s.size() || s[k] != ':') return {};
  return Lower(s.substr(0, k));
}

struct Token {
  bool end = false;
  std::string name;  // lower case
  std::vector<std::pair<std::string, std::string>> attrs;  // lower-case name, raw value
};

// Tokenizes HTML from the data state the way a browser does (no character
// references in text, no raw-text elements: none is allowed). Returns the
// tags; `stray` is set at a comment, declaration, processing instruction
// or bogus comment.
std::vector<Token> Tokenize(std::string_view h, bool& stray) {
  std::vector<Token> tokens;
  stray = false;
  const size_t n = h.size();
  size_t i = 0;
  while (i < n) {
    if (h[i] != '<') {
      ++i;
      continue;
    }
    if (i + 1 >= n) break;
    const char d = h[i + 1];
    if (d == '!' || d == '?') {
      stray = true;
      const size_t close = h.find('>', i + 2);
      i = close == std::string_view::npos ? n : close + 1;
      continue;
    }
    bool end = false;
    size_t j = i + 1;
    if (d == '/') {
      if (i + 2 >= n) break;
      if (h[i + 2] == '>') {
        i += 3;
        continue;
      }
      if (!IsAsciiAlpha(h[i + 2])) {
        stray = true;
        const size_t close = h.find('>', i + 2);
        i = close == std::string_view::npos ? n : close + 1;
        continue;
      }
      end = true;
      j = i + 2;
    } else if (!IsAsciiAlpha(d)) {
      ++i;
      continue;
    }
    Token tok;
    tok.end = end;
    while (j < n && !IsTagSpace(h[j]) && h[j] != '/' && h[j] != '>') tok.name += h[j++];
    tok.name = Lower(tok.name);
    // Attributes.
    bool closed = false;
    while (j < n) {
      while (j < n && (IsTagSpace(h[j]) || h[j] == '/')) ++j;
      if (j >= n) break;
      if (h[j] == '>') {
        closed = true;
        ++j;
        break;
      }
      std::string name(1, h[j++]);
      while (j < n && !IsTagSpace(h[j]) && h[j] != '/' && h[j] != '>' && h[j] != '=') name += h[j++];
      while (j < n && IsTagSpace(h[j])) ++j;
      std::string value;
      if (j < n && h[j] == '=') {
        ++j;
        while (j < n && IsTagSpace(h[j])) ++j;
        if (j < n && (h[j] == '"' || h[j] == '\'')) {
          const char q = h[j++];
          while (j < n && h[j] != q) value += h[j++];
          if (j < n) ++j;
        } else {
          while (j < n && !IsTagSpace(h[j]) && h[j] != '>') value += h[j++];
        }
      }
      tok.attrs.emplace_back(Lower(name), value);
    }
    if (!closed) {
      stray = true;  // the text ends inside a tag
      break;
    }
    tokens.push_back(std::move(tok));
    i = j;
  }
  return tokens;
}

void CheckSanitized(std::string_view input, const std::string& out) {
  // What follows the text in a page must still be read as markup.
  static const std::string kSentinel = "<hr id=pagemarkup>";
  bool stray = false;
  const std::vector<Token> tokens = Tokenize(out + kSentinel, stray);
  if (stray) Fail("sanitized text holds a comment, declaration or unended tag", input);
  if (tokens.empty() || tokens.back().name != "hr" || tokens.back().attrs.size() != 1 ||
      tokens.back().attrs[0].first != "id") {
    Fail("sanitized text swallows the markup after it", input);
  }
  std::vector<std::string> open;
  for (size_t t = 0; t + 1 < tokens.size(); ++t) {
    const Token& tok = tokens[t];
    const AllowedElement* e = FindAllowed(tok.name);
    if (!e) Fail("sanitized text holds a tag that is not allowed", input);
    if (tok.end) {
      if (open.empty() || open.back() != tok.name) Fail("closing tag out of order", input);
      open.pop_back();
      continue;
    }
    for (const auto& [name, value] : tok.attrs) {
      bool ok = false;
      for (std::string_view a : e->attrs) ok = ok || a == name;
      if (!ok) Fail("attribute that is not allowed", input);
      if (name == "href" || name == "src") {
        const std::string scheme = SchemeOf(value);
        const bool allowed = scheme.empty() || scheme == "http" || scheme == "https" ||
                             (name == "href" && scheme == "mailto");
        if (!allowed) Fail("URL with a forbidden scheme", input);
      }
    }
    if (!e->isVoid) open.push_back(tok.name);
  }
  if (!open.empty()) Fail("element left open", input);
}

struct Mode {
  int filter, keepImg, keepFont;
};
constexpr Mode kModes[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 0, 1},
                           {1, 1, 1}, {2, 0, 0}, {2, 1, 1}, {3, 1, 1}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One state for every input: the filter writes nothing of it but the
  // diagnostic log, emptied before each call, and lets events run, which
  // the fake host makes do nothing.
  static pvx::test::FakeHost host;
  static pvx::test::FakeSocketLayer sockets;
  static pvx::State st(host, sockets);
  const std::string text(reinterpret_cast<const char*>(data), size);

  // The sanitizer reads nothing but its text, and the modes often filter
  // the input alike: each distinct text is sanitized and checked once.
  std::vector<std::string> sanitized;
  const auto checkSanitized = [&](const std::string& t) {
    for (const std::string& seen : sanitized)
      if (seen == t) return;
    CheckSanitized(text, pvx::SanitizeVisitorText(t));
    sanitized.push_back(t);
  };
  checkSanitized(text);

  for (const Mode& m : kModes) {
    st.DebugStatus.clear();
    const std::string got = pvx::RemoveUnwantedCharacters(st, text, pvx::FilterMode(m.filter), m.keepImg != 0,
                                                           m.keepFont != 0);
    bool failed = false;
    const std::string want = ModelFilter(text, m.filter, m.keepImg, m.keepFont, failed);
    if (got != want) Fail("filter result differs from its algorithm", text);
    if (failed != (st.DebugStatus.find("Error in RemoveUnwantedCharacters!") != std::string::npos)) {
      Fail("diagnostic block and failure disagree", text);
    }
    if (m.filter == 1 && !m.keepImg && !m.keepFont && got.find('<') != std::string::npos) {
      Fail("mode 1 without exceptions left a \"<\"", text);
    }
    checkSanitized(got);
  }
  return 0;
}
