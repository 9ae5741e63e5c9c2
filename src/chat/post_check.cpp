#include "chat/post_check.h"

#include <array>
#include <climits>
#include <cstdint>

#include "base/datetime.h"
#include "chat/sanitize.h"
#include "core/limits.h"
#include "base/text.h"
#include "rules/reading_text.h"
#include "rules/word_list.h"

namespace pvx {

namespace {

constexpr std::string_view kSecondsMarker = "<-SECONDS->";
constexpr std::string_view kCharactersMarker = "<-CHARACTERS->";
constexpr std::string_view kTimeMarker = "<-TIME->";

PostHistory::Limits LimitsOf(const State& st) {
  return {MaxMessagesPerMinute(st), MinMsBetweenMessages(st), MaxMessagesPerMinutePerAddress(st)};
}


bool EndsUrl(char c) {
  // The cast keeps UTF-8 bytes from 0x80 up from comparing as negative and ending a URL.
  return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\'' || c == '<' || c == '>';
}

bool IsSlash(char c) { return c == '/' || c == '\\'; }

// The schemes whose address a browser reads after any run of "/" and "\"
// ("http:/\host", "https:\\host" name the host as "//" does).
bool IsSpecialScheme(std::string_view scheme) {
  for (std::string_view s : {"http", "https", "ftp", "ws", "wss", "file"}) {
    if (SameInAnyCase(scheme, s)) return true;
  }
  return false;
}

// The addresses in a stored tag: each "href" and "src" attribute it holds.
size_t LinkAttributes(std::string_view tag) {
  size_t links = 0;
  size_t j = 1;
  while (j < tag.size() && static_cast<unsigned char>(tag[j]) > ' ' && tag[j] != '/' && tag[j] != '>') ++j;
  while (j < tag.size() && tag[j] != '>') {
    if (static_cast<unsigned char>(tag[j]) <= ' ' || tag[j] == '/') {
      ++j;
      continue;
    }
    const size_t nameStart = j;
    while (j < tag.size() && static_cast<unsigned char>(tag[j]) > ' ' && tag[j] != '/' && tag[j] != '>' && tag[j] != '=') ++j;
    const std::string name = AsciiLower(tag.substr(nameStart, j - nameStart));
    if (name == "href" || name == "src") ++links;
    while (j < tag.size() && static_cast<unsigned char>(tag[j]) <= ' ') ++j;
    if (j >= tag.size() || tag[j] != '=') continue;
    ++j;
    while (j < tag.size() && static_cast<unsigned char>(tag[j]) <= ' ') ++j;
    if (j < tag.size() && (tag[j] == '"' || tag[j] == '\'')) {
      const size_t close = tag.find(tag[j], j + 1);
      j = close == std::string_view::npos ? tag.size() : close + 1;
    } else {
      while (j < tag.size() && static_cast<unsigned char>(tag[j]) > ' ' && tag[j] != '>') ++j;
    }
  }
  return links;
}

// The addresses in text, as a browser's address parser would read them if
// they were links: "scheme://", a special scheme and any run of "/" and
// "\", two of "/" and "\" and a name (the page's scheme, another host),
// "www." and "mailto:"; each once however long.
size_t TextLinks(std::string_view text) {
  const auto nameChar = [](char c) {
    return IsAsciiAlpha(c) || IsAsciiDigit(c) || c == '.' || c == '/' || c == '-' || c == '@';
  };
  size_t links = 0;
  for (size_t i = 0; i < text.size();) {
    const bool nameStart = i == 0 || !nameChar(text[i - 1]);
    const bool slashesStart = nameStart && (i == 0 || (text[i - 1] != '\\' && text[i - 1] != ':'));
    bool link = false;
    if (text[i] == ':') {
      // A scheme of two letters or more right before it.
      size_t s = i;
      while (s > 0 && (IsAsciiAlpha(text[s - 1]) || IsAsciiDigit(text[s - 1]) || text[s - 1] == '+' ||
                       text[s - 1] == '.' || text[s - 1] == '-')) {
        --s;
      }
      while (s < i && !IsAsciiAlpha(text[s])) ++s;
      const std::string_view scheme = text.substr(s, i - s);
      size_t slashes = 0;
      while (i + 1 + slashes < text.size() && IsSlash(text[i + 1 + slashes])) ++slashes;
      link = scheme.size() >= 2 && (text.compare(i, 3, "://") == 0 || (IsSpecialScheme(scheme) && slashes > 0));
    } else {
      // An address without a scheme (the page's own, another host), or a
      // name that browsers and mail readers make a link of.
      const bool schemeless = slashesStart && i + 2 < text.size() && IsSlash(text[i]) && IsSlash(text[i + 1]) &&
                              (IsAsciiAlpha(text[i + 2]) || IsAsciiDigit(text[i + 2]));
      link = schemeless || (nameStart && (StartsWithInAnyCase(text, i, "www.") || StartsWithInAnyCase(text, i, "mailto:")));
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

}  // namespace

size_t CountLinks(std::string_view stored) {
  // The tags the sanitizer let stay, each of whose addresses is a link;
  // the rest, references decoded, is read for the addresses of the text.
  size_t links = 0;
  std::string outside;
  outside.reserve(stored.size());
  for (size_t i = 0; i < stored.size();) {
    // A "<" that stayed markup opens or closes a tag of an allowed element;
    // any other "<" stays only before a character that opens no tag.
    const bool opensTag = stored[i] == '<' && i + 1 < stored.size() && (IsAsciiAlpha(stored[i + 1]) || stored[i + 1] == '/');
    const size_t end = opensTag ? TagEnd(stored, i) : std::string_view::npos;
    if (end == std::string_view::npos) {
      outside.push_back(stored[i++]);
      continue;
    }
    links += LinkAttributes(stored.substr(i, end - i));
    outside.push_back(' ');
    i = end;
  }
  return links + TextLinks(DecodedReferences(outside));
}

PostHistory::Verdict CheckVisitorMessage(State& st, int slot, std::string_view uniqueId,
                                         const std::string& address, std::string_view stored) {
  // A reload first, so that it is silent whatever else it would meet; what
  // the message says before how soon it comes, so that a visitor learns
  // what to change before he waits.
  const uint32_t now = st.host->TickMs();
  const PostHistory::Verdict repeat = st.Posts.Repeat(slot, uniqueId, stored, now);
  if (repeat.kind != Refusal::kNone) return repeat;
  // Without rules the reading text is not built at all.
  if (st.Words.Rules() > 0 && st.Words.Matches(ReadingText(stored))) return {Refusal::kWord, 0};
  const int maxLinks = MaxLinksPerMessage(st);
  // INT_MAX stands for no limit. A message with exactly the allowed number passes: with 2 allowed,
  // the third link refuses it.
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
    case Refusal::kTooLong: {
      std::string line = st.LanguageText[kLangTooLong];
      ReplaceFirst(line, kCharactersMarker, std::to_string(MaxMessageLength(st)));
      return line;
    }
    case Refusal::kMuted: {
      std::string line = st.LanguageText[kLangMuted];
      ReplaceFirst(line, kTimeMarker, FormatDateTime(FromCivilSeconds(verdict.until), "dd mmm yyyy hh:nn"));
      return line;
    }
    case Refusal::kReload:
    case Refusal::kNone: break;
  }
  return {};
}

}  // namespace pvx
