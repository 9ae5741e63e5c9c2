#include "core/language.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/fakes.h"
#include "support/work_dir.h"

namespace pvx {
namespace {

namespace fs = std::filesystem;

// Each test runs in a fresh empty working directory.
class LanguageTest : public test::InFreshDirectory {
 protected:
  void Load(const std::string& text) { Load(st, text); }
  void Load(State& into, const std::string& text) const {
    std::ofstream(Path(kLanguageFileName), std::ios::binary) << text;
    LoadLanguage(into);
  }
  // Every entry of `of` but those listed is empty, or for the entries
  // added since the first 29, its built-in text.
  static void ExpectOnly(const State& of, std::initializer_list<std::pair<int, const char*>> set) {
    for (int i = 1; i <= kLanguageEntries; ++i) {
      std::string want = i > kRequiredLanguageEntries ? std::string(BuiltInText(i)) : std::string();
      for (const auto& [index, text] : set)
        if (index == i) want = text;
      EXPECT_EQ(of.LanguageText.at(i), want) << "entry " << i << " " << LanguageKey(i);
    }
  }

  test::FakeHost host;
  test::FakeSocketLayer sockets;
  State st{host, sockets};
};

TEST_F(LanguageTest, NoFileGivesTheBuiltInTexts) {
  LoadLanguage(st);
  EXPECT_EQ(st.LanguageText.at(11), "Welcome!");
  EXPECT_EQ(st.LanguageText.at(1),
            "Press the Chat/Listen Button to refresh messages or post a new message");
  EXPECT_EQ(st.LanguageText.at(29), "Private Message");
  for (int i = 1; i <= kLanguageEntries; ++i) {
    EXPECT_EQ(st.LanguageText.at(i), BuiltInText(i)) << i;
    EXPECT_FALSE(BuiltInText(i).empty()) << i;
  }
  EXPECT_FALSE(fs::exists(Path(kLanguageFileName))) << "no file is created";
}

TEST_F(LanguageTest, KeysAndTheirIndexes) {
  EXPECT_EQ(LanguageKey(11), "Welcome");
  EXPECT_EQ(LanguageKey(2), "Message");
  EXPECT_EQ(LanguageKey(19), "TimedOut1");
  EXPECT_EQ(LanguageKey(29), "Private");
  EXPECT_EQ(LanguageKey(30), "TooFast");
  EXPECT_EQ(LanguageKey(32), "TooManyLinks");
  EXPECT_EQ(LanguageKey(33), "Removed");
  EXPECT_EQ(LanguageKey(34), "Banned");
  EXPECT_EQ(LanguageKey(0), "") << "outside 1..34";
  EXPECT_EQ(LanguageKey(35), "");
  EXPECT_EQ(BuiltInText(35), "");
}

TEST_F(LanguageTest, FileTexts) {
  struct Case {
    const char* file;
    std::initializer_list<std::pair<int, const char*>> entries;
    const char* why;
  };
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
    State fresh{host, sockets};  // as start-up leaves it
    Load(fresh, c.file);
    ExpectOnly(fresh, c.entries);
  }
}

TEST_F(LanguageTest, KeyWithoutLineEndKeepsThePreviousText) {
  Load("Welcome=Hello");
  EXPECT_EQ(st.LanguageText.at(11), "") << "at start-up the previous text is empty";

  Load("Welcome=Before\r\nSeconds=secs\r\n");
  Load("Seconds=s\r\nWelcome=After");
  EXPECT_EQ(st.LanguageText.at(11), "Before") << "at a restart the entry keeps its text";
  EXPECT_EQ(st.LanguageText.at(8), "s");
  EXPECT_EQ(st.LanguageText.at(3), "") << "an absent key empties its entry";
}

TEST_F(LanguageTest, OnlyTheFirst10240BytesAreExamined) {
  std::string file = "Seconds=secs\r\n";
  file.resize(10240 - 11, '.');  // "Welcome=Cut" ends at the boundary
  file += "Welcome=Cut\r\n";   // its CR LF lies past the boundary
  file += "ChatButton=Late\r\n";
  st.LanguageText.at(11) = "Earlier";
  st.LanguageText.at(3) = "Earlier";
  Load(file);
  EXPECT_EQ(st.LanguageText.at(8), "secs");
  EXPECT_EQ(st.LanguageText.at(11), "Earlier") << "a line cut by the boundary has no CR LF";
  EXPECT_EQ(st.LanguageText.at(3), "") << "a key only past the boundary is absent";
}

TEST_F(LanguageTest, UnreadableFileGivesTheBuiltInTexts) {
  fs::create_directory(Path(kLanguageFileName));  // exists, but reading it fails
  st.LanguageText.at(11) = "old";
  LoadLanguage(st);
  for (int i = 1; i <= kLanguageEntries; ++i) EXPECT_EQ(st.LanguageText.at(i), BuiltInText(i)) << i;
}

}  // namespace
}  // namespace pvx

namespace pvx {
namespace {

// contrib/Palaverix.LNG, the file to start a translation from, holds every
// key with its built-in text: loaded, it changes no page.
TEST_F(LanguageTest, TheShippedFileHoldsEveryKeyWithItsBuiltInText) {
  std::ifstream shipped(std::string(PALAVERIX_TEMPLATES) + "/../contrib/Palaverix.LNG", std::ios::binary);
  ASSERT_TRUE(shipped) << "contrib/Palaverix.LNG is missing";
  Load(std::string(std::istreambuf_iterator<char>(shipped), {}));
  for (int i = 1; i <= kLanguageEntries; ++i) {
    EXPECT_EQ(st.LanguageText.at(i), BuiltInText(i)) << "entry " << i << " " << LanguageKey(i);
  }
}

}  // namespace
}  // namespace pvx
