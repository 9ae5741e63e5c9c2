// One name, one visitor: a login under a name in use is turned away.
#include "chat/names.h"

#include <gtest/gtest.h>

#include <string>

#include "chat/login.h"
#include "support/fakes.h"
#include "support/handlers.h"

namespace pvx {
namespace {

using test::UserLoginRequest;
using test::TestServer;

// Checks that two visitors cannot hold the same name, first by asking NameTaken about a table
// filled by hand, then by running whole logins over fake sockets. A refused login is recognised by
// the page sent to its socket, compared with this text byte for byte, so a change of wording in
// the page has to be made here too. After a refusal the slots and visitor counts are read back to
// show that nothing of the attempt remained. The last test starts one login inside another through
// the host's event hook.
const std::string kTaken =
    "<HR><FONT SIZE=+2>Sorry, that name is taken by another visitor.<BR>Please choose another name on the "
    "<A HREF=\"/Palaverix/\">Forum Selection form</A>.</FONT>\r\n";

struct NameServer : TestServer {
  // A login from 127.0.0.1 with the browser `agent`.
  void Login(const std::string& body, int index, const std::string& agent = "Test") {
    Connect(index);
    st.SocketBuffer.at(size_t(index)) = "POST /USERLOGIN.X HTTP/1.0\r\nUser-Agent: " + agent + "\r\n\r\n" + body;
    UserLoginRequest(st, body, index);
  }
  // A visitor in slot `slot`, in no forum yet.
  void Seat(int slot, const std::string& name) {
    st.UserTable.at(kUniqueId, slot) = "Id" + std::to_string(100000 + slot);
    st.UserTable.PublicId(slot) = "Pb" + std::to_string(100000 + slot);
    st.UserTable.at(kUserName, slot) = name;
  }
};

TEST(NameTaken, Table) {
  struct Case {
    const char* reason;
    std::string wanted;
    bool taken;
  } cases[] = {
      {"the same name", "Bob", true},
      {"in other letter case", "bOB", true},
      {"with spaces around it", "  BOB ", true},
      {"a stored name with spaces around it", "Eve", true},
      {"the operator's sender name", "administrator", true},
      {"the operator's name with spaces", " Administrator  ", true},
      {"a longer name", "Bobby", false},
      {"a shorter one", "Bo", false},
      {"spaces inside count", "B ob", false},
      {"a freed slot's name is free", "Ann", false},
      {"a slot beyond the user table's sizing value", "Zed", false},
      {"markup makes another name", "<b>Bob</b>", false},
      {"ASCII letters in any case beside others", "\xC3\xA9LODIE", true},
      {"letters beyond ASCII are compared as they are", "\xC3\x89lodie", false},
      {"an empty name is no name", "   ", false},
  };
  NameServer ts;
  // The search ends at slot 10, so Zed in slot 11 is not found although the table has room for
  // him.
  ts.st.UserSlotCount = 10;
  ts.Seat(2, "Bob");
  ts.Seat(3, " Eve  ");
  // The first letter is two bytes in UTF-8. Case folding covers ASCII alone, so "LODIE" after the
  // same two bytes matches, while the capital letter, whose second byte differs, does not.
  ts.Seat(4, "\xC3\xA9lodie");
  ts.st.UserTable.at(kUserName, 5) = "Ann";  // no UniqueID: free
  ts.Seat(11, "Zed");
  for (const Case& c : cases) EXPECT_EQ(NameTaken(ts.st, c.wanted), c.taken) << c.reason;
  // The last argument names a slot to skip. A login that has claimed a slot can then check its
  // name without meeting itself.
  EXPECT_FALSE(NameTaken(ts.st, "bob", 2)) << "his own slot left out";
  // The operator's name is read at the time of the call, so the change frees "Administrator" and
  // reserves "Op" in either letter case.
  ts.st.live.AdminUserName = "Op";
  EXPECT_FALSE(NameTaken(ts.st, "Administrator")) << "the box as it is now";
  EXPECT_TRUE(NameTaken(ts.st, "OP"));
}

TEST(UserLogin, ANameInUseIsTurnedAway) {
  struct Case {
    const char* reason;
    std::string body;
  } cases[] = {
      {"the same name", "UserName=Ann"},
      {"other letter case and spaces", "UserName=  aNN &Age=3"},
      {"the operator's name", "UserName=Administrator"},
  };
  for (const Case& c : cases) {
    NameServer ts;
    ts.Login("UserName=Ann", 1);
    ASSERT_EQ(ts.st.UserTable.at(kUserName, 1), "Ann");
    const std::string before = ts.st.DebugStatus;
    ts.Login(c.body, 2, "Another browser");
    EXPECT_EQ(ts.sockets.SentPage(2), kTaken) << c.reason;
    EXPECT_EQ(ts.st.UserTable.at(kUniqueId, 2), "") << c.reason << ": nothing stored";
    EXPECT_EQ(ts.st.UserTable.PublicId(2), "") << c.reason;
    EXPECT_EQ(ts.st.TotalVisitors, 1) << c.reason;
    EXPECT_EQ(ts.st.CurrentVisitors, 1) << c.reason;
    EXPECT_EQ(ts.st.DebugStatus, before) << c.reason;
  }
}

// The second login reuses slot 1, the one just freed. TotalVisitors counts logins over time, so it
// reaches 2 though one visitor is present.
TEST(UserLogin, AFreedSlotFreesItsName) {
  NameServer ts;
  ts.Login("UserName=Ann", 1);
  ts.st.UserTable.Free(1);
  ts.Login("UserName=ann", 2);
  EXPECT_EQ(ts.st.UserTable.at(kUserName, 1), "ann");
  EXPECT_EQ(ts.st.TotalVisitors, 2);
}

// A visitor whose entry was refused (a wrong password, a forum full) and
// who follows the refusal's link back to log in again under his name gets
// it: the login that entered no forum, from his address and browser, is let
// go, and its UniqueID is told that he left.
TEST(UserLogin, TheSameVisitorTakesHisNameAgain) {
  struct Case {
    const char* reason;
    const char* agent;
    const char* forum;  // the first login's forum field
    bool again;
  } cases[] = {
      {"the same browser, in no forum yet", "Test", "-1", true},
      {"another browser of the same address", "Another", "-1", false},
      {"the first login is in a forum", "Test", "0", false},
  };
  for (const Case& c : cases) {
    NameServer ts;
    ts.Login("UserName=Ann", 1);
    const std::string first = ts.st.UserTable.at(kUniqueId, 1);
    ASSERT_EQ(first.size(), 8u);
    ts.st.UserTable.at(kForum, 1) = c.forum;
    ts.Login("UserName=ann", 2, c.agent);
    EXPECT_EQ(ts.sockets.SentPage(2) != kTaken, c.again) << c.reason;
    EXPECT_EQ(ts.st.UserTable.Find(first, ts.st.UserSlotCount) > 0, !c.again) << c.reason;
    EXPECT_EQ(ts.st.Former.Why(first) == GoneWhy::kLeft, c.again) << c.reason;
    EXPECT_EQ(int(SlotsNamed(ts.st, "ANN").size()), 1) << c.reason << ": one visitor of the name";
  }
}

// Logins let events run on entry and once their slot is claimed: a login
// with the same name that runs there is complete first, and of the two
// only one gets in.
TEST(UserLogin, TwoLoginsWithOneNameAtOnce) {
  struct Case {
    const char* reason;
    int atYield;
    std::string otherName;
    bool firstIn;
  } cases[] = {
      {"the other login runs while the first enters", 1, "ann", false},
      {"the other login runs once the first has claimed its slot", 2, " ANN", false},
      {"another name: both get in", 2, "Bob", true},
  };
  for (const Case& c : cases) {
    NameServer ts;
    int yields = 0;
    ts.host.onLetEventsRun = [&] {
      if (++yields == c.atYield) ts.Login("UserName=" + c.otherName, 2, "Another browser");
    };
    ts.Login("UserName=Ann", 1);
    const bool firstIn = ts.sockets.SentPage(1) != kTaken;
    EXPECT_EQ(firstIn, c.firstIn) << c.reason;
    EXPECT_NE(ts.sockets.SentPage(2), kTaken) << c.reason << ": the other is in";
    int names = 0;
    for (int slot = 1; slot <= 3; ++slot) {
      const bool used = !ts.st.UserTable.at(kUniqueId, slot).empty();
      names += used;
      // A slot claimed by the login turned away is free again.
      EXPECT_EQ(ts.st.UserTable.PublicId(slot).empty(), !used) << c.reason << ", slot " << slot;
      EXPECT_EQ(ts.st.UserTable.at(kUserName, slot).empty(), !used) << c.reason << ", slot " << slot;
    }
    EXPECT_EQ(names, c.firstIn ? 2 : 1) << c.reason;
    EXPECT_EQ(ts.st.TotalVisitors, names) << c.reason;
  }
}

}  // namespace
}  // namespace pvx
