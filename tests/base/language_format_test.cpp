// The language file's format: which text each entry takes from a file's
// bytes.
#include "base/language_format.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace pvx {
namespace {

// Every entry of `texts` but those listed is empty, or for the entries
// added since the first 29, its built-in text.
void ExpectOnly(const LanguageTexts& texts, std::initializer_list<std::pair<int, const char*>> set) {
  // Entries count from 1, so the index goes into the table as it stands. The loop runs over the
  // whole table and not over `set` alone, so a text that lands in an entry the case does not list
  // fails the test too.
  for (int i = 1; i <= kLanguageEntries; ++i) {
    std::string want = i > kRequiredLanguageEntries ? std::string(BuiltInText(i)) : std::string();
    // A listed text replaces the default, also for entries above kRequiredLanguageEntries. With
    // {30, ""} entry 30 must therefore be empty, and its built-in text would fail.
    for (const auto& [index, text] : set)
      if (index == i) want = text;
    EXPECT_EQ(texts.at(size_t(i)), want) << "entry " << i << " " << LanguageKey(i);
  }
}

TEST(LanguageFormat, KeysAndTheirIndexes) {
  EXPECT_EQ(LanguageKey(11), "Welcome");
  EXPECT_EQ(LanguageKey(2), "Message");
  EXPECT_EQ(LanguageKey(19), "TimedOut1");
  EXPECT_EQ(LanguageKey(29), "Private");
  EXPECT_EQ(LanguageKey(30), "TooFast");
  EXPECT_EQ(LanguageKey(32), "TooManyLinks");
  EXPECT_EQ(LanguageKey(33), "Removed");
  EXPECT_EQ(LanguageKey(34), "Banned");
  EXPECT_EQ(LanguageKey(35), "TooLong");
  EXPECT_EQ(LanguageKey(36), "Muted");
  EXPECT_EQ(LanguageKey(0), "") << "outside 1..36";
  EXPECT_EQ(LanguageKey(37), "");
  EXPECT_EQ(BuiltInText(37), "");
}

TEST(LanguageFormat, FileTexts) {
  struct Case {
    const char* file;
    std::initializer_list<std::pair<int, const char*>> entries;
    const char* why;
  };
  // The key and its "=" are searched as plain bytes, which the SexAge cases show. "SexAge=S" holds
  // "Age=" from its fourth byte on, so entry 17 takes "S" although "Age=A" follows later.
  // "NoGender=N" gives entry 13 its "N" in the same way. With the lines reversed, "Age=A" and
  // "Gender=G" come first and win.
  const Case cases[] = {
      {"Welcome=Hello\r\n", {{11, "Hello"}}, "a present file gives no built-in text"},
      {"welcome=Hello\r\n", {}, "keys match in their letter case only"},
      {"Message==a=b  \r\n", {{2, "=a=b  "}}, "the text keeps = and trailing spaces"},
      {"Welcome=One\r\nWelcome=Two\r\n", {{11, "One"}}, "the first occurrence counts"},
      {"x Welcome=Mid-line\r\n", {{11, "Mid-line"}}, "the key need not start the line"},
      {"Welcome=\r\n", {}, "an empty text"},
      {"Welcome=Hi\n", {{11, "Hi"}}, "a line feed alone ends the line too"},
      {"Welcome=Hi\r\r\n", {{11, "Hi"}}, "no text ends in CR"},
      {"Welcome=Hi\rSeconds=s\n", {{11, "Hi\rSeconds=s"}, {8, "s"}}, "a CR alone ends no line"},
      {"Seconds=s\nWelcome=Hi\r\nChatButton=C\n", {{8, "s"}, {11, "Hi"}, {3, "C"}}, "mixed line ends"},
      {"SexAge=S\r\nFemale=F\r\nNoGender=N\r\nAge=A\r\nMale=M\r\nGender=G\r\n",
       {{9, "S"}, {17, "S"}, {15, "F"}, {14, "M"}, {16, "N"}, {13, "N"}},
       "a shorter key takes the text of a longer key whose line comes first (\"Male\" is "
       "not in \"Female\": the search is case-sensitive)"},
      {"Gender=G\r\nMale=M\r\nAge=A\r\nNoGender=N\r\nFemale=F\r\nSexAge=S\r\n",
       {{13, "G"}, {14, "M"}, {17, "A"}, {16, "N"}, {15, "F"}, {9, "S"}},
       "listed the other way round each key gets its own line"},
      {"TooFast=Slower, please (<-SECONDS-> s)\r\n", {{30, "Slower, please (<-SECONDS-> s)"}},
       "a later entry is read like the others"},
      {"Welcome=Hi\r\nTooFast=\r\n", {{11, "Hi"}, {30, ""}},
       "a later entry named with no text is empty; one not named keeps its built-in text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    LanguageTexts texts;  // as start-up leaves them: empty
    ReadLanguageTexts(c.file, texts);
    ExpectOnly(texts, c.entries);
  }
}

TEST(LanguageFormat, AKeyWithoutLineEndKeepsItsTextAndOnlyTheFirst10240BytesCount) {
  LanguageTexts texts;
  // The three seeded entries tell three outcomes apart. A key found without a line end leaves
  // "Before" standing, an absent early entry is emptied, and an absent later entry goes back to
  // its built-in text.
  texts.at(kLangWelcome) = "Before";
  texts.at(kLangChatButton) = "Before";
  texts.at(kLangBanned) = "Before";
  std::string file = "Seconds=secs\r\n";
  // Padding up to 11 bytes before the limit makes "Welcome=Cut", which is 11 bytes long, end
  // exactly at the limit. The key and its text are then within the bytes read, while the CR LF is
  // just past them. A change to the key or text here has to change the 11 as well.
  file.resize(kLanguageReadLimit - 11, '.');
  file += "Welcome=Cut\r\n";  // its line end lies past the limit
  file += "ChatButton=Late\r\n";
  ReadLanguageTexts(file, texts);
  EXPECT_EQ(texts.at(kLangSeconds), "secs");
  EXPECT_EQ(texts.at(kLangWelcome), "Before") << "a line the limit cuts has no line end";
  EXPECT_EQ(texts.at(kLangChatButton), "") << "a key only past the limit is absent";
  EXPECT_EQ(texts.at(kLangBanned), BuiltInText(kLangBanned)) << "a later entry absent: its built-in text";
}

}  // namespace
}  // namespace pvx
