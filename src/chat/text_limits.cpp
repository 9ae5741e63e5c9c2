/*
 * Shortens UTF-8 text, counting each byte that is not a continuation byte as one character. Both
 * cutting functions take their byte position from the same scan; the one for markup then moves it
 * back out of an unfinished tag or reference and sanitizes what remains.
 */
#include "chat/text_limits.h"

#include <string_view>

#include "chat/sanitize.h"

namespace pvx {

namespace {

bool ContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte position after the first `maxChars` characters; npos when the
// text has no more characters than that.
size_t CutPosition(std::string_view text, size_t maxChars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (ContinuationByte(text[i])) continue;
    // Checked only at a lead byte, so a character stays whole: "aéb" with maxChars 2 gives 3, past
    // both bytes of é.
    if (chars == maxChars) return i;
    ++chars;
  }
  return std::string_view::npos;
}

bool ReferenceChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '#';
}

// Moves `cut` back before a tag or a character reference that it would
// split.
size_t BeforeOpenMarkup(std::string_view text, size_t cut) {
  const std::string_view kept = text.substr(0, cut);
  const size_t lt = kept.rfind('<');
  if (lt != std::string_view::npos && kept.find('>', lt) == std::string_view::npos) cut = lt;
  const size_t amp = kept.substr(0, cut).rfind('&');
  if (amp != std::string_view::npos && cut - amp <= 32) {
    bool reference = true;
    // A finished reference ends in ";", which fails this test and stays; "x&amp;y" cut at 3 leaves
    // "x&a", so the cut moves to 1.
    for (size_t i = amp + 1; i < cut && reference; ++i) reference = ReferenceChar(text[i]);
    if (reference) cut = amp;
  }
  return cut;
}

}  // namespace

std::string CutVisitorText(std::string text, size_t maxChars) {
  const size_t cut = CutPosition(text, maxChars);
  if (cut == std::string::npos) return text;
  text.resize(BeforeOpenMarkup(text, cut));
  // The cut may have dropped closing tags, which this pass adds again.
  return SanitizeVisitorText(text);
}

size_t TypedLength(std::string_view filtered) {
  size_t chars = 0;
  for (size_t i = 0; i < filtered.size(); ++i) {
    const auto c = static_cast<unsigned char>(filtered[i]);
    if (ContinuationByte(char(c))) continue;
    // Steps over the second half of a pair, so both count once.
    if (c == kFilteredCr && i + 1 < filtered.size() && static_cast<unsigned char>(filtered[i + 1]) == kFilteredLf) ++i;
    ++chars;
  }
  return chars;
}

std::string CutPlainText(std::string text, size_t maxChars) {
  const size_t cut = CutPosition(text, maxChars);
  if (cut != std::string::npos) text.resize(cut);
  return text;
}

}  // namespace pvx
