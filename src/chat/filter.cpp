// The message filter: form decoding, then tag removal by mode.
#include "chat/filter.h"

#include <string>
#include <string_view>

#include "server/text.h"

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

// Mode 1: every tag goes except those kept for IMG or FONT.
void RemoveTags(std::string& text, bool keepImg, bool keepFont) {
  size_t scan = 0;
  while (true) {
    size_t p = text.find('<', scan);
    if (p == std::string::npos) return;
    size_t g = text.find('>', p);
    if (g == std::string::npos) {
      // An unclosed "<" takes every "<" of the text with it, also those
      // of tags kept before it; the ">" characters stay.
      std::erase(text, '<');
      return;
    }
    std::string tag = AsciiUpper(std::string_view(text).substr(p, g - p + 1));
    bool hasImg = tag.find("IMG") != std::string::npos;
    bool hasFont = tag.find("FONT") != std::string::npos;
    bool keep = (hasImg || hasFont) && (!hasImg || keepImg) &&
                (!hasFont || keepFont);
    if (keep) {
      scan = p + 1;
    } else {
      text.erase(p, g - p + 1);
      scan = p;  // the character now at p has not been looked at yet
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

void NoteFailure(State& st, std::string_view error, std::string_view worked,
                 int step) {
  st.DebugStatus += "Error in RemoveUnwantedCharacters!-----Error=";
  st.DebugStatus += error;
  st.DebugStatus += CrLf;
  st.DebugStatus += "TempString=";
  st.DebugStatus += worked;
  st.DebugStatus += CrLf;
  st.DebugStatus += "Error Line e= " + std::to_string(step);
  st.DebugStatus += CrLf;
  st.DebugStatus += "-------------------";
  st.DebugStatus += CrLf;
}

}  // namespace

std::string RemoveUnwantedCharacters(State& st, std::string text,
                                     int FilterMode, int KeepIMG,
                                     int KeepFONT) {
  if (text.empty()) return text;

  for (char& c : text) {
    if (c == '+') c = ' ';
  }

  size_t search = 0;
  while (true) {
    size_t pct = text.find('%', search);
    if (pct == std::string::npos) break;
    if (text.size() - pct < 3) {
      // Fewer than two characters read below 16, so the escape fails while
      // it is replaced by a character of code 0..31: step 11.
      NoteFailure(st, kShortEscape, text, 11);
      return kInvalidCharacters;
    }
    int value = LeadingHexValue(std::string_view(text).substr(pct + 1, 2));
    char decoded = static_cast<char>(value >= 32 ? value : value + 16);
    text.replace(pct, 3, 1, decoded);
    search = pct + 1;  // just past the new character: it is never decoded again
  }

  // The text is this call's own copy: what runs meanwhile cannot touch it.
  LetEventsRun(st);

  if (FilterMode == 1) {
    RemoveTags(text, KeepIMG != 0, KeepFONT != 0);
  } else if (FilterMode == 2) {
    RemoveFirstBrackets(text);
  }
  return text;
}

}  // namespace pvx
