// Reading the word list's file, anew at every load.
#include "core/word_list_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "chat/state.h"
#include "support/fakes.h"
#include "support/work_dir.h"

namespace pvx {
namespace {

class WordListFile : public test::InFreshDirectory {
 protected:
  // Binary mode keeps each \r\n as given. The stream is a temporary, closed at the end of the
  // statement, so the file is complete before the next load.
  void Write(const std::string& text) { std::ofstream(Path(kWordListFileName), std::ios::binary) << text; }
  test::FakeHost host;
  test::FakeSocketLayer sockets;
  // Built from the two fakes, which must therefore be declared before it.
  State st{host, sockets};
};

TEST_F(WordListFile, IsReadAnewAtEveryLoad) {
  EXPECT_EQ(LoadWordList(st), 0u) << "no file: no rules";
  EXPECT_TRUE(host.notices.empty()) << "and nothing to say";

  Write("spam\r\nre:b[a4]d\r\n");
  EXPECT_EQ(LoadWordList(st), 2u);
  // Only the pattern can match this: [a4] takes the 4.
  EXPECT_TRUE(st.Words.Matches("b4d"));

  // The second line is a pattern with an unclosed bracket: it is left out and told by its line
  // number, while the first still counts.
  Write("ham\r\nre:(\r\n");
  EXPECT_EQ(LoadWordList(st), 1u);
  EXPECT_FALSE(st.Words.Matches("spam")) << "the old rules are gone";
  ASSERT_EQ(host.notices.size(), 1u);
  EXPECT_NE(host.notices[0].text.find("line 2: "), std::string::npos) << host.notices[0].text;

  std::filesystem::remove(Path(kWordListFileName));
  EXPECT_EQ(LoadWordList(st), 0u) << "a file taken away takes its rules";
}

TEST_F(WordListFile, AFileThatCannotBeReadKeepsTheRules) {
  Write("spam\r\n");
  ASSERT_EQ(LoadWordList(st), 1u);
  std::filesystem::remove(Path(kWordListFileName));
  std::filesystem::create_directory(Path(kWordListFileName));  // there, but no file to read
  // The count returned is that of the rules kept, unlike for a missing file, which empties the
  // list.
  EXPECT_EQ(LoadWordList(st), 1u);
  EXPECT_EQ(host.notices.size(), 1u);
}

}  // namespace
}  // namespace pvx
