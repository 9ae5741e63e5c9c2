#include "rules/reading_text.h"

#include <unicode/uchar.h>
#include <unicode/uspoof.h>

#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>

#include "base/text.h"

namespace pvx {

namespace {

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
      const char d = AsciiLowerChar(text[j]);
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
    if (StartsWithInAnyCase(text, j, n.name)) {
      j += n.name.size();
      if (j < text.size() && text[j] == ';') ++j;
      out.append(n.text);
      return j;
    }
  }
  return at;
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

}  // namespace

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

namespace {

// Unicode's confusable skeletons: one checker for the program, made on first
// use. Null when ICU could not make one; the skeleton step is then left out.
const USpoofChecker* SpoofChecker() {
  static const std::unique_ptr<USpoofChecker, void (*)(USpoofChecker*)> checker = [] {
    UErrorCode status = U_ZERO_ERROR;
    USpoofChecker* made = uspoof_open(&status);
    if (U_FAILURE(status)) {
      if (made != nullptr) uspoof_close(made);
      made = nullptr;
    }
    return std::unique_ptr<USpoofChecker, void (*)(USpoofChecker*)>(made, [](USpoofChecker* c) {
      if (c != nullptr) uspoof_close(c);
    });
  }();
  return checker.get();
}

QString Skeleton(const QString& text) {
  const USpoofChecker* checker = SpoofChecker();
  if (checker == nullptr || text.isEmpty()) return text;
  const auto* source = reinterpret_cast<const UChar*>(text.utf16());
  // Room for what a text becomes mostly; more only when it needs it.
  QString skeleton(text.size() * 2 + 16, QChar());
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = uspoof_getSkeleton(checker, 0, source, int32_t(text.size()),
                                      reinterpret_cast<UChar*>(skeleton.data()), int32_t(skeleton.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    skeleton.resize(length);
    status = U_ZERO_ERROR;
    length = uspoof_getSkeleton(checker, 0, source, int32_t(text.size()), reinterpret_cast<UChar*>(skeleton.data()),
                                int32_t(skeleton.size()), &status);
  }
  if (U_FAILURE(status)) return text;
  skeleton.resize(length);
  return skeleton;
}

// Runs of spaces as one space, none at either end.
std::string CollapsedSpaces(const QString& text) {
  QString out;
  out.reserve(text.size());
  bool space = false;
  for (const QChar c : text) {
    if (c.isSpace()) {
      space = !out.isEmpty();
      continue;
    }
    if (space) out.append(u' ');
    space = false;
    out.append(c);
  }
  return out.toStdString();
}

std::string CollapsedSpaces(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  bool space = false;
  for (const char c : bytes) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string LookAlikeForm(std::string_view reading) {
  const QString text = QString::fromUtf8(reading.data(), qsizetype(reading.size()));
  if (text.toUtf8() != QByteArrayView(reading.data(), qsizetype(reading.size()))) {
    // Not UTF-8: the bytes as they are, letters A to Z in lower case.
    return CollapsedSpaces(AsciiLower(reading));
  }
  const QString normal = text.normalized(QString::NormalizationForm_KC);
  QString visible;
  visible.reserve(normal.size());
  for (qsizetype i = 0; i < normal.size(); ++i) {
    const QChar c = normal[i];
    const bool pair = c.isHighSurrogate() && i + 1 < normal.size() && normal[i + 1].isLowSurrogate();
    const char32_t code = pair ? QChar::surrogateToUcs4(c, normal[i + 1]) : c.unicode();
    if (!u_hasBinaryProperty(UChar32(code), UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) {
      visible.append(c);
      if (pair) visible.append(normal[i + 1]);
    }
    if (pair) ++i;
  }
  // The skeleton before the letter case, so that a capital that looks like
  // a Latin one is read as that.
  return CollapsedSpaces(Skeleton(visible).toCaseFolded());
}

}  // namespace pvx
