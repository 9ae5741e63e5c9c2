// Login: the UniqueID, the visitor's record and the forum-choice page.
#include "chat/login.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "core/initialize.h"
#include "support/fakes.h"
#include "support/handlers.h"

namespace pvx {
namespace {

using test::UserLoginRequest;
using test::TestServer;

// The head ends with the blank line, so appending a body gives a complete request. Its User-Agent
// value is the text RecordAndForumChoicePage expects in the visitor's browser column.
const std::string kAgentRequest =
    "POST /USERLOGIN.X HTTP/1.1\r\nHost: x\r\nUser-Agent: Mozilla/5.0 (X11)\r\nAccept: */*\r\n\r\n";

// The three forums give one row of each kind on the choice page: number 0 has room and no
// password, number 1 is full at 20 participants, number 2 asks for a password. Numbers count from
// 0 in the order of ForumsList, so the indexes below must follow any change to that list, and
// ChoicePage must change with it.
struct LoginServer : TestServer {
  LoginServer() {
    // The spaces around Lounge are deliberate: the page is expected to show the name without them.
    st.live.ForumsList = {"Main Forum", " Lounge ", "Locked"};
    st.ForumPasswords[2] = "pw";
    st.ForumStatus[1][kParticipants] = "20";  // full
    st.ForumStatus[2][kParticipants] = "3";
    st.MainPageTop = "<top>";
    st.MainPageBottom = "<bottom>";
    st.UserListTable = "<users>";
  }
  // Posts the login form on socket `index` with the given request head.
  void Login(const std::string& body, int index = 1, const std::string& head = kAgentRequest) {
    Connect(index);
    // The handler receives only the body as an argument. The head, with the browser's name in it,
    // reaches it through the socket's buffer, which therefore has to be filled before the call.
    st.SocketBuffer.at(size_t(index)) = head + body;
    UserLoginRequest(st, body, index);
  }
  std::string Page(int index = 1) { return sockets.SentPage(index); }
};

std::string Hidden(const std::string& name, const std::string& value) {
  return "<INPUT TYPE=\"HIDDEN\" NAME=\"" + name + "\" VALUE=\"" + value + "\">";
}

// Builds the whole expected page for the forums LoginServer sets up, to be compared character for
// character. The Message value is X and the forum's number in four digits, so forum 2 gives X0002.
// The same id goes into each of the three rows, and only the form's action differs between
// callers.
std::string ChoicePage(const std::string& id, const std::string& action = "/Forum.X") {
  const std::string form = "<FORM METHOD=\"POST\" ACTION=\"" + action + "\">";
  const std::string submit = "<TD><INPUT TYPE=\"SUBMIT\" VALUE=\"Enter This Forum\">";
  return "<top><CENTER><TABLE Width=400 BORDER=1><TR><TD ALIGN=CENTER>Forum Name</TD>"
         "<TD ALIGN=CENTER>Current Visitor Count</TD><TD ALIGN=CENTER>Max Visitors</TD>"
         "<TD ALIGN=CENTER>Forum Password</TD><TD><A HREF=\"#Who\">Who is Here?</A></TD></TR>"
         // A forum with room and no password.
         "<TR><TD ALIGN=CENTER>" + form + Hidden("Message", "X0000") + Hidden("UniqueID", id) +
         "Main Forum</TD><TD ALIGN=CENTER>0</TD><TD ALIGN=CENTER>20</TD>"
         "<TD ALIGN=CENTER>No Password Required</TD>" + submit + "</FORM></TD></TR>"
         // A full forum: no form, but the hidden fields and the closing tags.
         "<TR><TD ALIGN=CENTER>" + Hidden("Message", "X0001") + Hidden("UniqueID", id) +
         "Lounge</TD><TD ALIGN=CENTER>20</TD><TD ALIGN=CENTER>20</TD>"
         "<TD ALIGN=CENTER>No Password Required</TD><TD><STRONG><I>Forum Full!</I></STRONG>"
         "</FORM></TD></TR>"
         // A protected forum.
         "<TR><TD ALIGN=CENTER>" + form + Hidden("Message", "X0002") + Hidden("UniqueID", id) +
         "Locked</TD><TD ALIGN=CENTER>3</TD><TD ALIGN=CENTER>20</TD>"
         "<TD><INPUT NAME=\"ForumPassword\" ARIA-LABEL=\"Forum Password\"></TD>" + submit + "</FORM></TD></TR>"
         "</TABLE><A NAME=\"Who\"></A><users><bottom>";
}

TEST(RandomIdChar, ClassAndCharacterProbabilities) {
  constexpr int kDraws = 160000;
  std::map<char, int> seen;
  for (int i = 0; i < kDraws; ++i) ++seen[RandomIdChar()];
  int digits = 0, upper = 0, lower = 0;
  for (const auto& [ch, n] : seen) {
    if (ch >= '0' && ch <= '8') digits += n;
    else if (ch >= 'A' && ch <= 'Z') upper += n;
    else if (ch >= 'a' && ch <= 'z') lower += n;
    else ADD_FAILURE() << "outside the alphabet: " << int(ch);
  }
  // Looked up with count, because seen['9'] would insert an entry.
  EXPECT_EQ(seen.count('9'), 0u);
  // Shares 1/4, 1/2, 1/4, each within a margin of many standard deviations.
  EXPECT_NEAR(digits, kDraws / 4, kDraws / 50);
  // The margin is 160000 / 50 = 3200 draws around an expected 80000, where one standard deviation
  // is 200.
  EXPECT_NEAR(upper, kDraws / 2, kDraws / 50);
  EXPECT_NEAR(lower, kDraws / 4, kDraws / 50);
  // Within a class the first and last characters come up half as often.
  struct Class {
    char first, last;
    double share;
    // One less than the number of characters, because the two end characters together weigh as
    // much as one inner character. The nine digits make 7 + 2 * 1/2 = 8 steps.
    int steps;
  } classes[] = {{'0', '8', 0.25, 8}, {'A', 'Z', 0.5, 25}, {'a', 'z', 0.25, 25}};
  for (const Class& c : classes) {
    // For digits this is 160000 * 0.25 / 8 = 5000, so '0' and '8' are expected 2500 times each.
    // The rarest are 'a' and 'z' with 800, where the 20% margin of 160 is still over five standard
    // deviations. Lowering kDraws would make chance failures likelier.
    const double inner = kDraws * c.share / c.steps;
    for (char ch = c.first; ch <= c.last; ++ch) {
      const double expected = (ch == c.first || ch == c.last) ? inner / 2 : inner;
      EXPECT_NEAR(seen[ch], expected, expected * 0.2) << ch;
    }
  }
}

TEST(UserLogin, RecordAndForumChoicePage) {
  LoginServer ts;
  ts.st.TotalVisitors = 10;
  ts.st.CurrentVisitors = 2;
  // A slot counts as taken when its UniqueID is not empty, so the login below must land in slot 2.
  ts.st.UserTable.at(kUniqueId, 1) = "Taken111";  // slot 1 is in use
  ts.Login("UserName= Bob");
  // The id is random, so it is read back from the record first and the expected page is then built
  // around it.
  const std::string id = ts.st.UserTable.at(kUniqueId, 2);
  ASSERT_EQ(id.size(), 8u);
  EXPECT_EQ(ts.Page(), ChoicePage(id));
  EXPECT_EQ(ts.st.UserTable.at(kUserName, 2), " Bob") << "as entered, with its spaces";
  EXPECT_EQ(ts.st.UserTable.at(kLastRequest, 2), StoreDateTime(ts.host.now));
  EXPECT_EQ(ts.st.UserTable.at(kLoginTime, 2), StoreDateTime(ts.host.now));
  EXPECT_EQ(ts.st.UserTable.at(kBrowser, 2), "Mozilla/5.0 (X11)");
  // Forums are numbered from 0, so -1 can't be mistaken for one: the visitor has not entered a
  // forum yet.
  EXPECT_EQ(ts.st.UserTable.at(kForum, 2), "-1");
  EXPECT_EQ(ts.st.UserTable.at(kLastSeen, 2), "0");
  const std::string& publicId = ts.st.UserTable.PublicId(2);
  EXPECT_EQ(publicId.size(), 8u);
  EXPECT_NE(publicId, id);
  EXPECT_EQ(ts.Page().find(publicId), std::string::npos) << "the page carries only the visitor's own id";
  EXPECT_EQ(ts.st.TotalVisitors, 11);
  EXPECT_EQ(ts.st.CurrentVisitors, 3);
  EXPECT_EQ(ts.st.DebugStatus, "");
}

TEST(UserLogin, ForumChoicePageVariants) {
  struct Case {
    const char* reason;
    std::string localServer;
    std::vector<std::string> forums;
    std::string expected;  // "{ID}" stands for the new UniqueID
  } cases[] = {
      {"with an address the links are absolute, lower-case http", "chat.example.org",
       {"Main Forum", " Lounge ", "Locked"}, ChoicePage("{ID}", "http://chat.example.org:8001/Forum.X")},
      {"no forums", "", {},
       "<top><CENTER><TABLE Width=400 BORDER=1><TR><TD ALIGN=CENTER>Forum Name</TD>"
       "<TD ALIGN=CENTER>Current Visitor Count</TD><TD ALIGN=CENTER>Max Visitors</TD>"
       "<TD ALIGN=CENTER>Forum Password</TD><TD><A HREF=\"#Who\">Who is Here?</A></TD></TR>"
       "Error, no forums...</TD></TR></TABLE></TABLE><A NAME=\"Who\"></A><users><bottom>"},
  };
  for (const Case& c : cases) {
    LoginServer ts;
    // Set before the login, because the links are built while the page is assembled. Left empty,
    // it gives links that start at the root, as in the other tests.
    ts.st.live.LocalServer = c.localServer;
    ts.st.live.ForumsList = c.forums;
    ts.Login("UserName=Bob");
    std::string expected = c.expected;
    const std::string id = ts.st.UserTable.at(kUniqueId, 1);
    // Puts the id in place of each 4-character mark, three times for the full page and not at all
    // for the page without forums. The loop ends because an id of letters and digits can't contain
    // the mark.
    for (size_t at; (at = expected.find("{ID}")) != std::string::npos;) expected.replace(at, 4, id);
    EXPECT_EQ(ts.Page(), expected) << c.reason;
    EXPECT_EQ(ts.st.TotalVisitors, 1) << c.reason << ": the record is made all the same";
  }
}

// A name that is blank once spaces and the line end are set aside is refused with a link back, and
// leaves no trace: slot 1 stays free and neither counter moves. Trimming serves this check only,
// since an accepted name keeps its spaces.
TEST(UserLogin, NameRequired) {
  struct Case {
    const char* reason;
    std::string localServer, body, link;
  } cases[] = {
      {"no name field", "", "Message=hi", "/Palaverix/"},
      {"an empty name", "", "UserName=&Age=3", "/Palaverix/"},
      {"spaces only", "", "UserName=   ", "/Palaverix/"},
      {"the link names the address once set", "chat.example.org", "UserName= \r\n",
       "http://chat.example.org:8001/Palaverix/"},
  };
  for (const Case& c : cases) {
    LoginServer ts;
    ts.st.live.LocalServer = c.localServer;
    ts.Login(c.body);
    EXPECT_EQ(ts.Page(), "<HR><FONT SIZE=+2>You MUST have User Name....<BR>Please use the <A HREF=\"" +
                             c.link + "\">Forum Selection form to login again.</A></FONT>\r\n")
        << c.reason;
    EXPECT_EQ(ts.st.UserTable.at(kUniqueId, 1), "") << c.reason;
    EXPECT_EQ(ts.st.TotalVisitors, 0) << c.reason;
    EXPECT_EQ(ts.st.CurrentVisitors, 0) << c.reason;
  }
}

// The body is read field by field: a value runs to the next & or the end, and a field counts only
// if its whole name matches. A plain search for "UserName=" would return Eve in the last two
// cases.
TEST(UserLogin, NameFieldReading) {
  struct Case {
    const char* reason;
    std::string body, name;
  } cases[] = {
      {"the last field keeps every character", "Age=3&UserName=Bob", "Bob"},
      {"a final line end is not part of it", "UserName=Bob\r\n", "Bob"},
      {"a one-letter name", "UserName=B", "B"},
      {"a typed ampersand ends the name", "UserName=Tom & Jerry", "Tom "},
      {"the field of that name, not the name inside another value", "Age=UserName=Eve&UserName=Bob", "Bob"},
      {"nor a field whose name ends in it", "NickUserName=Eve&UserName=Bob", "Bob"},
  };
  for (const Case& c : cases) {
    LoginServer ts;
    ts.Login(c.body);
    EXPECT_EQ(ts.st.UserTable.at(kUserName, 1), c.name) << c.reason;
  }
}

TEST(UserLogin, OptionalFieldsAndBrowser) {
  LoginServer ts;
  // The list is in place before InitializeServer runs and the login follows both. UserName is
  // entry 0, so Age and Town have columns 1 and 2.
  ts.st.live.LoginFieldsList = {"UserName", "Age", "Town"};
  InitializeServer(ts.st);
  ts.Login("UserName=Bob&Age=33", 1, "POST /USERLOGIN.X HTTP/1.0\r\nUser-agent: lower\r\n\r\n");
  EXPECT_EQ(ts.st.DebugStatus, "Age:33\r\nTown:\r\n") << "each optional field, as read";
  EXPECT_EQ(ts.st.UserTable.at(LoginFieldColumn(1), 1), "33");
  EXPECT_EQ(ts.st.UserTable.at(LoginFieldColumn(2), 1), "??") << "an empty field is stored as ??";
  EXPECT_EQ(ts.st.UserTable.at(kBrowser, 1), "Browser Type Not Found") << "the header name is case-sensitive";
}

// Input the reader can't get past ends in the error path, unlike a missing name, which gets an
// answer page. Here "UserName" has no = after it, and the second head has nothing after
// "User-Agent:". The visitor gets no reply, and the record and the total stay as they were.
TEST(UserLogin, FailureSendsNothing) {
  struct Case {
    const char* reason;
    std::string body, head;
  } cases[] = {
      {"the field name as the very last thing", "Age=3&UserName", kAgentRequest},
      {"a user agent line that ends before its value", "UserName=Bob",
       "POST /USERLOGIN.X HTTP/1.0\r\nUser-Agent:\r\n\r\n"},
  };
  for (const Case& c : cases) {
    LoginServer ts;
    ts.Login(c.body, 1, c.head);
    EXPECT_EQ(ts.sockets.elements[1].sends, 0) << c.reason;
    EXPECT_EQ(ts.sockets.elements[1].closes, 0) << c.reason << ": left to the stale-socket sweep";
    EXPECT_EQ(ts.st.UserTable.at(kUniqueId, 1), "") << c.reason;
    EXPECT_EQ(ts.st.TotalVisitors, 0) << c.reason;
    // rfind with position 0 tests for a prefix, so the error's own text after it is left open.
    EXPECT_EQ(ts.st.DebugStatus.rfind("Error in UserLogin!-----Error=", 0), 0u) << c.reason;
  }
}

TEST(UserLogin, ChatFull) {
  LoginServer ts;
  // Slots run from 1 to UserSlotCount inclusive, and any text that is not empty marks one as
  // taken.
  for (int slot = 1; slot <= ts.st.UserSlotCount; ++slot) ts.st.UserTable.at(kUniqueId, slot) = "x";
  ts.Login("UserName=Bob");
  EXPECT_EQ(ts.Page(),
            "<HR><FONT SIZE=+2>Sorry, the chat is full.<BR>Please try again later, with the "
            "<A HREF=\"/Palaverix/\">Forum Selection form</A>.</FONT>\r\n");
  EXPECT_EQ(ts.st.TotalVisitors, 0);
  EXPECT_EQ(ts.st.CurrentVisitors, 0);
  EXPECT_EQ(ts.st.UserTable.at(kUserName, 1), "");
}

TEST(UserLogin, EveryLoginGetsItsOwnIdentifiers) {
  LoginServer ts;
  std::set<std::string> ids;
  // The slots are never freed between logins, so the twenty visitors fill slots 1 to 20 in order,
  // even though they share one socket.
  for (int i = 0; i < 20; ++i) ts.Login("UserName=Bob" + std::to_string(i));
  for (int slot = 1; slot <= 20; ++slot) {
    const std::string& id = ts.st.UserTable.at(kUniqueId, slot);
    const std::string& pub = ts.st.UserTable.PublicId(slot);
    EXPECT_EQ(id.size(), 8u);
    EXPECT_EQ(id.find('9'), std::string::npos);
    ids.insert(id);
    ids.insert(pub);
  }
  // Both kinds of identifier go into one set, so 20 + 20 = 40 also proves that no public
  // identifier equals anyone's UniqueID.
  EXPECT_EQ(ids.size(), 40u) << "no UniqueID or public identifier twice";
}

// The login lets other events run twice, and the server may have changed each time it resumes.
// After a restart it must stop without touching the connection; if only its slot is gone, it
// closes the connection. In neither case may it write the name or count the visitor.
TEST(UserLogin, EventsDuringTheYields) {
  // 1: on entry, 2: after the slot is claimed.
  struct Case {
    const char* reason;
    int atYield;
    bool restart, takeSlot;
    bool sent, closed, stored;
  } cases[] = {
      {"a restart on entry ends the login", 1, true, false, false, false, false},
      {"a restart after claiming ends it too", 2, true, false, false, false, false},
      {"the slot lost meanwhile: the connection is closed", 2, false, true, false, true, false},
  };
  for (const Case& c : cases) {
    LoginServer ts;
    int yields = 0;
    ts.host.onLetEventsRun = [&] {
      // Acts on exactly one yield, so a restart or a freed slot happens once per case.
      if (++yields != c.atYield) return;
      if (c.restart) InitializeServer(ts.st);
      // Slot 1 is the one this login has just claimed, as the table was empty.
      if (c.takeSlot) ts.st.UserTable.Free(1);
    };
    ts.Login("UserName=Bob");
    EXPECT_EQ(ts.sockets.elements[1].sends > 0, c.sent) << c.reason;
    EXPECT_EQ(ts.sockets.elements[1].closes > 0, c.closed) << c.reason;
    EXPECT_EQ(ts.st.UserTable.at(kUserName, 1) == "Bob", c.stored) << c.reason;
    EXPECT_EQ(ts.st.TotalVisitors, 0) << c.reason;
  }
}

TEST(UserLogin, ALoginDuringTheSecondYieldTakesTheNextSlot) {
  LoginServer ts;
  int yields = 0;
  ts.host.onLetEventsRun = [&] {
    // Ann's login runs completely inside Bob's. Its own yields carry the count on from 3, so the
    // hook doesn't start a third login. Socket 2 keeps Bob's buffer intact. Bob's claim must
    // already stand in the table before he yields, or both would take slot 1.
    if (++yields == 2) ts.Login("UserName=Ann", 2);
  };
  ts.Login("UserName=Bob");
  EXPECT_EQ(ts.st.UserTable.at(kUserName, 1), "Bob");
  EXPECT_EQ(ts.st.UserTable.at(kUserName, 2), "Ann");
  EXPECT_NE(ts.st.UserTable.at(kUniqueId, 1), ts.st.UserTable.at(kUniqueId, 2));
  EXPECT_EQ(ts.st.TotalVisitors, 2);
}

}  // namespace
}  // namespace pvx
