// Palaverix.BAN: what is written reads back the same, and a line that is
// no entry is left out and told.
#include "base/ban_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/datetime.h"

namespace pvx {
namespace {

// The tests' times all fall on one day, so a case names just the hour and minute: At(1, 30) stands
// in the file as 20261221 013000.
int64_t At(int hour, int minute) { return CivilSeconds({2026, 12, 21, hour, minute, 0}); }

TEST(BanFormat, WhatIsWrittenReadsBackTheSame) {
  // A time of 0 is a ban without an end, written as UntilLifted. The sixth value, set for Bob
  // alone, makes the entry a Mute where Ann's is a Remove. The records are numbered from 1 in the
  // order of their lines.
  std::vector<BanRecord> records = {
      {1, true, "Ann", "127.0.0.5", At(1, 30)},
      {2, false, "", "127.0.0.9", At(2, 0)},
      {3, false, "", "::1", 0},
      {4, true, "a,b %0A 100% \r\nX=1", "", At(3, 0)},  // no address known; the name's worst
      {5, false, "", "203.0.113.0/24", 0},
      {6, false, "", "2001:db8::/48", At(4, 0)},
      {7, true, "Bob", "127.0.0.6", At(5, 0), true},
  };
  const std::string text = BanFileText(records);
  // The line ends on both sides are part of the search, so an entry has to match as a whole line
  // with nothing before or after it.
  EXPECT_NE(text.find("\r\nRemove=20261221 013000,127.0.0.5,Ann\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nBan=UntilLifted,::1\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nBan=UntilLifted,203.0.113.0/24\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nMute=20261221 050000,127.0.0.6,Bob\r\n"), std::string::npos) << text;
  // Record 4's name holds a CR LF, a comma and percent signs, which would break the line or its
  // fields if written as they are. The comparison below shows that they also come back unchanged.
  EXPECT_EQ(text.find("\nX=1"), std::string::npos) << "a name cannot start a line of its own";
  std::vector<std::string> bad;
  EXPECT_EQ(ParseBanFile(text, &bad), records);
  EXPECT_TRUE(bad.empty());
}

TEST(BanFormat, FileFromBeforeNetworksReads) {
  // Written by a server that banned addresses alone.
  const std::string old =
      "; Palaverix removals and bans, one a line: Remove=time,address,name or Ban=time,address\r\n"
      "Remove=20261221 013000,127.0.0.5,Ann\r\n"
      "Ban=20261221 020000,127.0.0.9\r\n"
      "Ban=UntilLifted,::1\r\n";
  // The opening comment line names neither Mute nor networks. It must be skipped without being
  // told as a bad line.
  std::vector<std::string> bad;
  const std::vector<BanRecord> read = ParseBanFile(old, &bad);
  EXPECT_TRUE(bad.empty());
  const std::vector<BanRecord> expected = {
      {1, true, "Ann", "127.0.0.5", At(1, 30)},
      {2, false, "", "127.0.0.9", At(2, 0)},
      {3, false, "", "::1", 0},
  };
  EXPECT_EQ(read, expected);
}

TEST(BanFormat, LinesThatAreNoEntryAreLeftOutAndTold) {
  struct Case {
    const char* line;
    const char* why;
  };
  const Case cases[] = {
      {"Bar=20261221 013000,127.0.0.5", "neither Remove=, Mute= nor Ban="},
      {"Ban=20261221 013000", "no address after the time"},
      {"Ban=tomorrow,127.0.0.5", "no time of the form"},
      {"Remove=UntilLifted,127.0.0.5,Ann", "no time of the form 20261221 013000"},
      {"Ban=20261221 013000,127.0.0.500", "is not an IP address"},
      {"Ban=20261221 013000,", "is not an IP address"},
      {"Ban=20261221 013000,10.0.0.0/8", "nor a network of at most /16"},
      {"Ban=UntilLifted,2001:db8::/31", "nor a network of at most /16"},
      {"Remove=20261221 013000,127.0.0.0/24,Ann", "is not an IP address"},
      {"Mute=UntilLifted,127.0.0.5,Ann", "no time of the form 20261221 013000"},
      {"Mute=20261221 013000,127.0.0.5", "no name after the address"},
      {"Remove=20261221 013000,127.0.0.5", "no name after the address"},
      {"Remove=20261221 013000,127.0.0.5,  ", "an empty name"},
  };
  for (const Case& c : cases) {
    // The bad line is the fourth: a comment, a blank line and a good ban come before it. Comments
    // and blank lines give no entry but do count in the line number told.
    const std::string text = std::string("; a comment\r\n\r\nBan=UntilLifted,10.0.0.1\r\n") + c.line +
                             "\nRemove=20261221 013000,127.0.0.7,Bob";  // a plain LF and no last line end
    std::vector<std::string> bad;
    const std::vector<BanRecord> read = ParseBanFile(text, &bad);
    // Stops here on a wrong count, as read[1] is used next.
    ASSERT_EQ(read.size(), 2u) << c.line << ": the good lines around it are read";
    // Bob's entry comes after the bad line, so reading went on past it.
    EXPECT_EQ(read[1].name, "Bob") << c.line;
    ASSERT_EQ(bad.size(), 1u) << c.line;
    // rfind from position 0 can match only at the very start, so this checks how the message
    // begins: the file, the line number and the whole rejected line.
    EXPECT_EQ(bad[0].rfind(std::string("Palaverix.BAN line 4: ") + c.line + ": ", 0), 0u) << bad[0];
    EXPECT_NE(bad[0].find(c.why), std::string::npos) << bad[0];
  }
}

}  // namespace
}  // namespace pvx
