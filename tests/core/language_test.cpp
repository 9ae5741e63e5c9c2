// The language file as the server loads it from its working directory;
// what a file's bytes give each entry is base/language_format's.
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
  void Load(const std::string& text) {
    std::ofstream(Path(kLanguageFileName), std::ios::binary) << text;
    LoadLanguage(st);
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
