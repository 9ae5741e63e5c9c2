// Settings keys of the chat pages: the window's two message options,
// "ShowAllMessages=" and "VirtualPrivateRooms=", read with the plain keys
// and written back after them where the file had them or the box left its
// default; and the keys of the file alone, written back where the file had
// them.
#include <gtest/gtest.h>

#include "core/page_keys.h"
#include "core/settings_file.h"
#include "settings_fixture.h"

namespace pvx {
namespace {

using PageKeysTest = SettingsFixture;

constexpr const char* kPlainKeys =
    "[Palaverix]\r\nLogSettings=2\r\nPortNumber=8001\r\nMaxMessages=25\r\nHTMLPath=templates\\\r\n"
    "LocalServerName=\r\nShowHostName= 0\r\nIdleLimit=300\r\nGMTAdjust=+0100\r\nChatBox=0\r\n"
    "SocketCount=50\r\nFilterAllHTML=0\r\nNoFilterIMG=0\r\nNoFilterFONT=0\r\n";
constexpr const char* kRest =
    "[Forums]\r\nForumMax#000=020\r\nForumPassword#000=\r\nForum#001=Lounge\r\nForumMax#001=020\r\n"
    "ForumPassword#001=\r\n[LoginFields]\r\n";

TEST_F(PageKeysTest, ReadAndWrittenBackWhereTheFileHadThemOrTheBoxChanged) {
  constexpr CheckState U = CheckState::kUnchecked, C = CheckState::kChecked;
  const CheckState flipAll = kDefaultShowAllMessages == C ? U : C;
  struct Case {
    const char* keys;      // lines between the plain keys and "[Forums]"
    CheckState showAll;    // what loading makes of them
    CheckState rooms;
    bool untickRooms;      // the operator unticks "Virtual Private Rooms" before saving
    const char* saved;     // what a save writes there
    const char* why;
  } cases[] = {
      {"", kDefaultShowAllMessages, C, false, "", "a file without them is saved byte for byte as before"},
      {"ShowAllMessages=1\r\nVirtualPrivateRooms=0\r\n", C, U, false,
       "ShowAllMessages=1\r\nVirtualPrivateRooms=0\r\n", "both read; kept as the file had them"},
      {"VirtualPrivateRooms=1\r\nShowAllMessages=0\r\n", U, C, false,
       "ShowAllMessages=0\r\nVirtualPrivateRooms=1\r\n", "in any order, a default value too; written in the fixed one"},
      {"", kDefaultShowAllMessages, C, true, "VirtualPrivateRooms=0\r\n",
       "a box the operator moved off its default is written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    State s{host, sockets};
    WriteFile(std::string(kPlainKeys) + c.keys + kRest);
    s.live.ForumsList = {"Main Forum"};
    LoadSettings(s);
    EXPECT_EQ(s.live.ShowAllMessages, c.showAll);
    EXPECT_EQ(s.live.VirtualPrivateRooms, c.rooms);
    if (c.untickRooms) s.live.VirtualPrivateRooms = U;
    ASSERT_TRUE(SaveSettings(s));
    EXPECT_EQ(ReadFile(), std::string(kPlainKeys) + c.saved + kRest);
  }
  {
    SCOPED_TRACE("ticking Show All Messages away from its default writes it");
    State s{host, sockets};
    WriteFile(std::string(kPlainKeys) + kRest);
    s.live.ForumsList = {"Main Forum"};
    LoadSettings(s);
    s.live.ShowAllMessages = flipAll;
    ASSERT_TRUE(SaveSettings(s));
    EXPECT_EQ(ReadFile(), std::string(kPlainKeys) + "ShowAllMessages=" + std::to_string(int(flipAll)) + "\r\n" +
                              kRest);
  }
  EXPECT_TRUE(host.notices.empty());
}

TEST_F(PageKeysTest, AValueThatIsNoCheckBoxStateIsReportedAndLeavesTheDefault) {
  WriteFile("ShowAllMessages=7\r\nVirtualPrivateRooms=x\r\n");
  LoadSettings(st);
  EXPECT_EQ(st.live.ShowAllMessages, kDefaultShowAllMessages);
  EXPECT_EQ(st.live.VirtualPrivateRooms, kDefaultVirtualPrivateRooms);
  EXPECT_TRUE(host.notices.empty()) << "told by line, as warnings";
  EXPECT_EQ(host.warnings.size(), 2u);
}

TEST_F(PageKeysTest, ContentSecurityPolicyIsKeptAsTheFileHadIt) {
  struct Case {
    const char* keys;
    const char* policy;  // what the pages carry
    const char* saved;   // what a save writes after the plain keys
    const char* why;
  } cases[] = {
      {"", kDefaultContentSecurityPolicy, "", "absent: the default, and nothing written"},
      {"ContentSecurityPolicy=\r\n", "", "ContentSecurityPolicy=\r\n", "empty: none sent, and the empty key kept"},
      {"ContentSecurityPolicy= default-src 'self' \r\n", "default-src 'self'",
       "ContentSecurityPolicy=default-src 'self'\r\n", "the operator's, trimmed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    State s{host, sockets};
    WriteFile(std::string(kPlainKeys) + c.keys + kRest);
    s.live.ForumsList = {"Main Forum"};
    LoadSettings(s);
    EXPECT_EQ(ContentSecurityPolicy(s), c.policy);
    ASSERT_TRUE(SaveSettings(s));
    EXPECT_EQ(ReadFile(), std::string(kPlainKeys) + c.saved + kRest);
  }
}

}  // namespace
}  // namespace pvx
