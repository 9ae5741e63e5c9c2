// "Change Forum", "Show Previous Messages" and "Leave Chat Forum".
#include "chat/switch_forums.h"

#include <gtest/gtest.h>

#include <string>

#include "base/datetime.h"
#include "support/fakes.h"
#include "support/handlers.h"

namespace pvx {
namespace {

using test::AnswerSwitch;
using test::TestServer;

// Compared byte for byte with what the connection got, so spacing, link and closing line break all
// count. The table expects it for an unknown UniqueID and for a forum number outside 0 to 3.
const std::string kTimedOut =
    "<HR><FONT SIZE=+2>You have timed out...(Idle for more than120 seconds.)<BR>Please use the "
    "<A HREF=\"/Palaverix/\">Forum Selection form to login again.</A></FONT>\r\n";
const std::string kRefused =
    "<HR><FONT SIZE=+2>Sorry, that forum is password protected and the password you entered is "
    "invalid.  Try another forum, or re-enter the correct password. <A "
    "HREF=\"/Palaverix/\">Forum Selection form to login again.</A></FONT>\r\n";

// The forum's digits follow the X directly, so Entry("0001") gives
// "UniqueID=Ab3dE5gH&Message=X0001&" and a line break.
std::string Entry(const std::string& forum4) {
  return "UniqueID=Ab3dE5gH&Message=X" + forum4 + "&\r\n";
}

TEST(SwitchForums, Table) {
  struct Case {
    const char* reason;
    std::string forumBefore, body, result, forumAfter, lastSeenAfter, sent;
  } cases[] = {
      {"change forum", "1", "UniqueID=Ab3dE5gH&NewForum=0", Entry("0000"), "-1", "0", ""},
      {"no forum selected means forum 0", "1", "UniqueID=Ab3dE5gH", Entry("0000"), "-1", "0", ""},
      {"an empty choice means forum 0", "1", "UniqueID=Ab3dE5gH&NewForum=", Entry("0000"), "-1", "0", ""},
      {"show previous messages names the own forum in three digits", "1", "UniqueID=Ab3dE5gH&NewForum=001",
       Entry("0001"), "-1", "0", ""},
      {"leave", "1", "UniqueID=Ab3dE5gH&NewForum=LOGOUT&ForumPassword=", "LOGOUT", "", "9", ""},
      {"leave with an unknown UniqueID still gives the login page", "1", "UniqueID=Zz9zZz9z&NewForum=LOGOUT",
       "LOGOUT", "1", "9", ""},
      {"leave without a UniqueID", "1", "NewForum=LOGOUT", "LOGOUT", "1", "9", ""},
      {"no UniqueID: refused without a page", "1", "NewForum=0", "", "1", "9", ""},
      {"an empty UniqueID counts as missing", "1", "UniqueID=&NewForum=0", "", "1", "9", ""},
      {"a UniqueID field of negative length counts as missing", "1", "UniqueID&NewForum=0", "", "1", "9", ""},
      {"unknown visitor", "1", "UniqueID=Zz9zZz9z&NewForum=0", "", "1", "9", kTimedOut},
      {"one past the last forum", "1", "UniqueID=Ab3dE5gH&NewForum=4", "", "1", "9", kTimedOut},
      {"a negative forum", "1", "UniqueID=Ab3dE5gH&NewForum=-1", "", "1", "9", kTimedOut},
      {"a full forum: no page", "1", "UniqueID=Ab3dE5gH&NewForum=3", "", "1", "9", ""},
      {"the own forum when full is shown again without re-entry", "3", "UniqueID=Ab3dE5gH&NewForum=003",
       "UniqueID=Ab3dE5gH&Message=&\r\n", "3", "0", ""},
      {"another protected forum: refused, the visitor stays", "1", "UniqueID=Ab3dE5gH&NewForum=2", "", "1", "9",
       kRefused},
      {"the own protected forum is shown again without re-entry", "2", "UniqueID=Ab3dE5gH&NewForum=002",
       "UniqueID=Ab3dE5gH&Message=&\r\n", "2", "0", ""},
      {"after leaving, a protected forum asks its password again", "", "UniqueID=Ab3dE5gH&NewForum=2", "", "",
       "9", kRefused},
      {"from no forum, a protected forum asks its password", "-1", "UniqueID=Ab3dE5gH&NewForum=2", "", "-1", "9",
       kRefused},
  };
  for (const Case& c : cases) {
    TestServer ts;
    ts.st.live.ForumsList = {"Main Forum", "Lounge", "Locked", "Small"};
    ts.st.ForumPasswords[2] = "pw";
    ts.st.ForumMax[3] = 2;
    ts.st.ForumStatus[3][kParticipants] = "2";
    ts.st.UserTable.at(kUniqueId, 3) = "Ab3dE5gH";
    ts.st.UserTable.PublicId(3) = "Pub3pub3";
    ts.st.UserTable.at(kForum, 3) = c.forumBefore;
    ts.st.UserTable.at(kLastSeen, 3) = "9";
    ts.Connect(1);
    EXPECT_EQ(AnswerSwitch(ts.st, SwitchForums(ts.st, c.body), 1), c.result) << c.reason;
    EXPECT_EQ(ts.st.UserTable.at(kForum, 3), c.forumAfter) << c.reason;
    EXPECT_EQ(ts.st.UserTable.at(kLastSeen, 3), c.lastSeenAfter) << c.reason;
    EXPECT_EQ(ts.sockets.SentPage(1), c.sent) << c.reason;
    EXPECT_EQ(ts.sockets.elements[1].sends, c.sent.empty() ? 0 : 1) << c.reason;
    EXPECT_EQ(ts.st.DebugStatus, "") << c.reason;
  }
}

}  // namespace
}  // namespace pvx
