/*
 * Keeps the page texts' keys and built-in wordings in one table and fills a caller's array from a
 * language file's bytes. ReadLanguageTexts takes each key from LanguageKey, searches the bytes for
 * it, and falls back on an empty text or on BuiltInText where the key is absent. Entries count
 * from 1 and the table from 0, so both accessors subtract one, and element 0 of the array is never
 * written.
 */
#include "base/language_format.h"

#include "base/text.h"

namespace pvx {

namespace {

struct Entry {
  std::string_view key, text;
};

// Entry i of LanguageText is kEntries[i - 1].
constexpr Entry kEntries[kLanguageEntries] = {
    {"PressChat", "Press the Chat/Listen Button to refresh messages or post a new message"},
    {"Message", "Message:"},
    {"ChatButton", "Chat"},
    {"ListenButton", "Listen"},
    {"NoNewMessages", "No New Messages"},
    {"HasTimedOut", "...has timed out"},
    {"IdleLength", "idle for more than"},
    {"Seconds", "seconds"},
    {"SexAge", "Sex / Age:"},
    {"Idle", "idle"},
    {"Welcome", "Welcome!"},
    {"NameRequired", "Name(Required):"},
    {"Gender", "Gender (Optional):"},
    {"Male", "Male"},
    {"Female", "Female"},
    {"NoGender", "Not Telling"},
    {"Age", "Age (Optional):"},
    {"ChooseForumButton", "Choose a Forum"},
    {"TimedOut1", "You have timed out...(Idle for more than"},
    {"TimedOut2", "Please use the"},
    {"TimedOut3", "Forum Selection form to login again."},
    {"UserNameMust", "You MUST have User Name...."},
    {"HasEntered", "...has entered the Forum"},
    {"EnterForumButton", "Enter This Forum"},
    {"ForumName", "Forum Name"},
    {"UserCount", "Current Visitor Count"},
    {"MaxUsers", "Max Visitors"},
    {"Ignore", "Ignore User"},
    {"Private", "Private Message"},
    {"TooFast", "You are sending messages too fast; wait <-SECONDS-> seconds."},
    {"WordNotAllowed", "Your message was not sent: it contains a word this chat does not allow."},
    {"TooManyLinks", "Your message was not sent: it contains more links than this chat allows."},
    {"Removed", "The operator has removed you from this chat. You cannot log in again for a while."},
    {"Banned", "Visitors from your address are not admitted to this chat."},
    {"TooLong", "Your message was not sent: it is longer than <-CHARACTERS-> characters."},
    {"Muted", "Your message was not sent: the operator has muted you; you may read, but not write until <-TIME->."},
};
// These checks pin the enum's numbers to the table's rows at a few points: a row inserted or
// dropped before one of them shifts its key and stops the build.
static_assert(kEntries[kLangWelcome - 1].key == "Welcome" && kEntries[kLangHasEntered - 1].key == "HasEntered");
static_assert(kLangPrivate == kRequiredLanguageEntries && kEntries[kLangPrivate - 1].key == "Private");
static_assert(kLangMuted == kLanguageEntries && kEntries[kLangTooFast - 1].key == "TooFast");

}  // namespace

std::string_view LanguageKey(int i) {
  // The range is tested before the subtraction, so 0 never becomes index -1.
  return i >= 1 && i <= kLanguageEntries ? kEntries[i - 1].key : std::string_view();
}

std::string_view BuiltInText(int i) {
  return i >= 1 && i <= kLanguageEntries ? kEntries[i - 1].text : std::string_view();
}

void ReadLanguageTexts(std::string_view file, LanguageTexts& texts) {
  // The cut comes before the search, so an entry whose line end lies past the limit counts as
  // having none.
  const std::string_view t = file.substr(0, kLanguageReadLimit);
  for (int i = 1; i <= kLanguageEntries; ++i) {
    std::string& text = texts.at(size_t(i));
    // With the "=" in the search, "Idle" does not match at the start of "IdleLength=".
    const std::string key = std::string(LanguageKey(i)) + "=";
    const size_t at = t.find(key);
    if (at == std::string_view::npos) {
      // A missing "Private=" (29) leaves an empty text, a missing "TooFast=" (30) the built-in
      // one.
      if (i <= kRequiredLanguageEntries) {
        text.clear();
      } else {
        text = BuiltInText(i);
      }
      continue;
    }
    const size_t from = at + key.size();
    const size_t end = LineEndAt(t, from);
    if (end == std::string_view::npos) continue;  // keeps the text it held
    text = t.substr(from, end - from);
  }
}

}  // namespace pvx
