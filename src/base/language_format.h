// The language file's format: the keys of the page texts, their built-in
// texts, and how a file's bytes give each its text.
//
// Each entry is a line "Key=text" found wherever "Key=" stands in the first
// kLanguageReadLimit bytes (the first occurrence counts), its text running
// to the line end.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace pvx {

// The page texts are kLanguageEntries entries. A language file that lacks one
// of the first kRequiredLanguageEntries gets it empty; one that lacks a
// later entry (added since) keeps its built-in text, so older files work.
inline constexpr int kLanguageEntries = 36;
inline constexpr int kRequiredLanguageEntries = 29;

inline constexpr size_t kLanguageReadLimit = 10240;

// Entries of LanguageText, after their keys in the language file.
enum LanguageEntry : size_t {
  kLangPressChat = 1,
  kLangMessage = 2,
  kLangChatButton = 3,
  kLangListenButton = 4,
  kLangNoNewMessages = 5,
  kLangHasTimedOut = 6,
  kLangIdleLength = 7,
  kLangSeconds = 8,
  kLangSexAge = 9,
  kLangIdle = 10,
  kLangWelcome = 11,
  kLangNameRequired = 12,
  kLangGender = 13,
  kLangMale = 14,
  kLangFemale = 15,
  kLangNoGender = 16,
  kLangAge = 17,
  kLangChooseForumButton = 18,
  kLangTimedOut1 = 19,
  kLangTimedOut2 = 20,
  kLangTimedOut3 = 21,
  kLangUserNameMust = 22,
  kLangHasEntered = 23,
  kLangEnterForumButton = 24,
  kLangForumName = 25,
  kLangUserCount = 26,
  kLangMaxUsers = 27,
  kLangIgnore = 28,
  kLangPrivate = 29,
  kLangTooFast = 30,         // "<-SECONDS->" in it stands for the wait
  kLangWordNotAllowed = 31,
  kLangTooManyLinks = 32,
  kLangRemoved = 33,         // the operator removed the visitor
  kLangBanned = 34,          // the visitor's address is banned
  kLangTooLong = 35,         // "<-CHARACTERS->" in it stands for MaxMessageLength
  kLangMuted = 36,           // "<-TIME->" in it stands for the end of the visitor's mute
};

// The texts by entry (State::LanguageText), 1..kLanguageEntries (0 carries nothing).
using LanguageTexts = std::array<std::string, kLanguageEntries + 1>;

// Key and built-in text of entry i, 1..kLanguageEntries; empty outside.
std::string_view LanguageKey(int i);
std::string_view BuiltInText(int i);

// Gives `texts` what the language file's bytes `file` hold (only its first
// kLanguageReadLimit bytes count): each entry found, its text; an entry
// whose key is absent, "" for one of the first kRequiredLanguageEntries and
// its built-in text for a later one; an entry whose key has no line end
// after it keeps the text it held.
void ReadLanguageTexts(std::string_view file, LanguageTexts& texts);

}  // namespace pvx
