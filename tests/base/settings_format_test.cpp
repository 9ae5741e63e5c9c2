// Where the server finds a value in the settings file's bytes, and how one
// value is changed in place. What LoadSettings makes of the values is
// tests/core/settings_file_test.cpp's.
#include "base/settings_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pvx {
namespace {

using namespace std::string_literals;

TEST(SettingsFormat, PlainKeys) {
  struct Case {
    // Text and value are std::string and not const char*, because one case has a NUL byte inside
    // the value and a C string would end there.
    std::string text;
    bool set;
    size_t at;
    std::string value;
    const char* why;
  };
  // `at` is the byte offset of the key itself, not of its value or of its line. In "HTMLPath=x
  // PortNumber=2" the key starts after 11 bytes, so `at` is 11, and in "OperatorPortNumber=1" it
  // is 8, the length of "Operator".
  const Case cases[] = {
      {"PortNumber=8001\r\n", true, 0, "8001", "CR LF ends the value"},
      {"PortNumber=8001\n", true, 0, "8001", "LF alone too"},
      {"PortNumber=8001\r\r\n", true, 0, "8001", "every CR before the LF is left out"},
      {"PortNumber=80\r01\n", true, 0, "80\r01", "a CR alone ends nothing"},
      {"PortNumber= 8001  \r\n", true, 0, " 8001  ", "the value as it stands"},
      {"; PortNumber=1\r\n", true, 2, "1", "in a comment, found all the same"},
      {"HTMLPath=x PortNumber=2\r\n", true, 11, "2", "in the middle of another line"},
      {"PortNumber=1\r\nPortNumber=2\r\n", true, 0, "1", "the first occurrence counts"},
      {"PortNumber=1", false, 0, "", "no line end after it: not set"},
      {"x\r\nPortNumber=1", false, 0, "", "a last line without its line end"},
      {"OperatorPortNumber=1\r\n", true, 8, "1", "a key inside a longer name"},
      {"portnumber=1\r\n", false, 0, "", "letters in their case only"},
      {"PortNumber =1\r\n", false, 0, "", "no blank before the \"=\""},
      {"PortNumber=\r\n", true, 0, "", "an empty value is set"},
      {"PortNumber=a\0b\r\n"s, true, 0, "a\0b"s, "a NUL is part of the value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The key is passed with its "=", so "PortNumber =1" does not match: the blank stands where
    // the search wants the "=".
    const std::optional<FoundSetting> found = FindSetting(c.text, "PortNumber=");
    // Presence is asserted first because the checks below dereference the optional. An empty value
    // still counts as found, which keeps "PortNumber=" apart from a file without the key.
    ASSERT_EQ(found.has_value(), c.set);
    if (!found) continue;
    EXPECT_EQ(found->at, c.at);
    // A plain key has no number, so this field stays empty. It is filled for the numbered
    // families.
    EXPECT_EQ(found->number, "");
    EXPECT_EQ(found->value, c.value);
  }
}

// A line of a key whose name ends in another key's sets the longer key
// alone: the console's proxy is never the visitors' port's.
TEST(SettingsFormat, AKeyIsNotTheTailOfAnother) {
  struct Case {
    std::string text;
    bool set;
    std::string value;
    const char* why;
  };
  // The first row has "TrustedProxy=" in its bytes and must still count as not set, because the
  // match is the tail of the key OperatorTrustedProxy. XTrustedProxy is no key, so the match
  // inside it does count.
  const Case cases[] = {
      {"OperatorTrustedProxy=10.0.0.1\r\n", false, "", "the console's key alone"},
      {"OperatorTrustedProxy=10.0.0.1\r\nTrustedProxy=10.0.0.2\r\n", true, "10.0.0.2", "each its own"},
      {"TrustedProxy=10.0.0.2\r\nOperatorTrustedProxy=10.0.0.1\r\n", true, "10.0.0.2", "in either order"},
      {"XTrustedProxy=10.0.0.3\r\n", true, "10.0.0.3", "a name that is no key still hides nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::optional<FoundSetting> found = FindSetting(c.text, "TrustedProxy=");
    ASSERT_EQ(found.has_value(), c.set);
    if (found) {
      EXPECT_EQ(found->value, c.value);
    }
  }
  // The longer key must still be found when it is asked for by its own name, so the rule that
  // hides the tail does not hide the whole line.
  const std::optional<FoundSetting> own = FindSetting("OperatorTrustedProxy=10.0.0.1\r\n", "OperatorTrustedProxy=");
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->value, "10.0.0.1");
}

TEST(SettingsFormat, NumberedFamilies) {
  struct Line {
    size_t at;
    std::string number, value;
    // The defaulted comparison covers offset, number and value together and lets EXPECT_EQ compare
    // whole vectors, so a wrong order or an extra line fails too.
    bool operator==(const Line&) const = default;
  };
  struct Case {
    std::string text;
    std::vector<Line> lines;
    const char* why;
  };
  // "Forum#002=B" and its CR LF take 13 bytes, hence the second offset of 13. In "Forum#1=A" the
  // three characters after the prefix are "1=A", which become the number, and nothing is left for
  // the value. In the longer row the first line takes 29 bytes with its line end, and the search
  // resumes there, so the "Forum#002=D" within the value gives no entry.
  const Case cases[] = {
      {"Forum#002=B\r\nForum#001=A\r\n", {{0, "002", "B"}, {13, "001", "A"}}, "in file order, numbers as written"},
      {"Forum#1=A\r\n", {{0, "1=A", ""}}, "the number is three characters whatever they are; the value past them"},
      {"Forum#01\r\n", {{0, "01\r", ""}}, "a number that runs into the line end"},
      {"Forum#001=A B=C Forum#002=D\r\nForum#003=E\n",
       {{0, "001", "A B=C Forum#002=D"}, {29, "003", "E"}},
       "the search goes on after the line end, not within the value"},
      {"Forum#001=A\r\nForum#002=B", {{0, "001", "A"}}, "a line without its line end ends the scan"},
      {"ForumMax#001=5\r\n", {}, "another family's prefix is no line of this one"},
      {"; Forum#004=x\r\n", {{2, "004", "x"}}, "in a comment, found all the same"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<Line> lines;
    for (const FoundSetting& f : FindNumberedSettings(c.text, "Forum#")) lines.push_back({f.at, f.number, f.value});
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(SettingsFormat, SetValueChangesOnlyTheLineTheServerReads) {
  // One comment line longer than the read limit and without the key. A new line could only go
  // after it, past the bytes the server reads, so the change has to be refused.
  const std::string longFile = std::string(kSettingsReadLimit + 60, ';') + "\r\n";
  struct Case {
    std::string before;
    std::string value;
    const char* after;  // nullptr: refused, the file as it was
    const char* why;
  };
  // The new line goes after the last complete line or before the first other heading. In
  // "PortNumber=1\r\nOperatorPassword=x" it goes in at byte 14, ahead of the unfinished line, and
  // so becomes the first occurrence that has a line end. A CR or LF inside the value is refused,
  // as it would break the one-line form of a setting.
  const Case cases[] = {
      {"[Palaverix]\r\nOperatorPassword=old\r\nPortNumber=1\r\n", "new",
       "[Palaverix]\r\nOperatorPassword=new\r\nPortNumber=1\r\n", "in place"},
      {"OperatorPassword=a\r\nOperatorPassword=b\r\n", "new", "OperatorPassword=new\r\nOperatorPassword=b\r\n",
       "only the first occurrence, the one read"},
      {"; OperatorPassword=a\r\n", "new", "; OperatorPassword=new\r\n", "where the server finds it, a comment too"},
      {"[Palaverix]\nPortNumber=1\n[Forums]\nForum#001=A\n", "new",
       "[Palaverix]\nPortNumber=1\nOperatorPassword=new\n[Forums]\nForum#001=A\n",
       "absent: added before the first other heading, in the file's LF"},
      {"PortNumber=1\r\nIdleLimit=2", "new", "PortNumber=1\r\nOperatorPassword=new\r\nIdleLimit=2",
       "absent: added before a last line without its line end"},
      {"PortNumber=1\r\nOperatorPassword=x", "new", "PortNumber=1\r\nOperatorPassword=new\r\nOperatorPassword=x",
       "present without its line end, so unread: a line that is read goes before it"},
      {"", "new", "OperatorPassword=new\r\n", "an empty file: CR LF as a save writes them"},
      {"\nPortNumber=1\r\n", "new", "\nPortNumber=1\r\nOperatorPassword=new\n", "the file's first line end decides"},
      {"PortNumber=1\r\n", "", "PortNumber=1\r\nOperatorPassword=\r\n", "an empty value"},
      {"PortNumber=1\r\n", "a\rb", nullptr, "a value of more than one line"},
      {"PortNumber=1\r\n", "a\nb", nullptr, "the same with LF"},
      {longFile, "new", nullptr, "the line would lie beyond the bytes the server reads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // SetSettingsValue edits its argument in place, so it works on a copy and `before` stays
    // available for the comparison below.
    std::string file = c.before;
    EXPECT_EQ(SetSettingsValue(file, "OperatorPassword=", c.value), c.after != nullptr);
    // The result alone is not enough: after a refusal the text must still be byte for byte what it
    // was, so a caller can keep using it.
    EXPECT_EQ(file, c.after != nullptr ? std::string(c.after) : c.before);
  }
}

}  // namespace
}  // namespace pvx
