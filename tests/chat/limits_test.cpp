// What one visitor address may take: logins, stored lengths, forum counts,
// idle visitors timed out by the sweep, and unknown UniqueIDs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "chat/login.h"
#include "chat/sweep.h"
#include "chat/switch_forums.h"
#include "chat/text_limits.h"
#include "net/pool.h"
#include "base/datetime.h"
#include "core/limits.h"
#include "stats/logs.h"
#include "support/fakes.h"
#include "support/handlers.h"
#include "support/work_dir.h"

namespace pvx {
namespace {

using test::UserLoginRequest;
using test::RequestHandler;
using test::AnswerSwitch;
using test::TestServer;

// A server with three forums and helpers that play whole requests: logins run on socket 1, chat
// and switch requests on socket 2. The page of the last login therefore stays readable while other
// requests are made. Both sockets are reused, so the helpers clear what was sent before.
struct LimitServer : TestServer {
  LimitServer() {
    st.live.ForumsList = {"Main Forum", "Lounge", "Small"};
    // A small maximum for forum 2, so that a count going wrong there would soon matter.
    st.ForumMax[2] = 3;
  }
  // Logs in `name` from `address` on socket 1; the UniqueID, or "".
  std::string Login(const std::string& address, const std::string& body,
                    const std::string& agent = "Mozilla/5.0") {
    Connect(1);
    sockets.elements[1].remote = address;
    sockets.elements[1].sent.clear();
    // The full request with its headers goes into the socket's buffer, while the body is also
    // handed over by itself. The login takes the browser text from the User-Agent header, which
    // the body does not have.
    st.SocketBuffer[1] = "POST /USERLOGIN.X HTTP/1.0\r\nUser-Agent: " + agent + "\r\n\r\n" + body;
    UserLoginRequest(st, body, 1);
    const std::string page = sockets.SentPage(1);
    // The UniqueID is read out of the hidden field of the page sent back, as a browser would
    // return it. It is 8 characters long, so the tests take a size of 8 as a login that worked. A
    // refusal page has no such field and gives "".
    const std::string marker = "NAME=\"UniqueID\" VALUE=\"";
    const size_t at = page.find(marker);
    return at == std::string::npos ? "" : page.substr(at + marker.size(), 8);
  }
  // Slots count from 1, and -1 means that nobody holds the UniqueID. A slot given up has an empty
  // UniqueID, so a search for "" would find a free slot and not fail.
  int SlotOf(const std::string& id) {
    for (int i = 1; i <= st.UserTable.Slots(); ++i) {
      if (st.UserTable.at(kUniqueId, i) == id) return i;
    }
    return -1;
  }
  // A chat request on socket 2 from `address`; the page sent back.
  std::string Chat(const std::string& body, const std::string& address = "10.0.0.1") {
    Connect(2);
    sockets.elements[2].remote = address;
    sockets.elements[2].sent.clear();
    // The close count starts at zero for each request, so a test can tell that this one request
    // closed the connection.
    sockets.elements[2].closes = 0;
    RequestHandler(st, body, 2);
    return sockets.SentPage(2);
  }
  std::string Switch(const std::string& id, const std::string& forum) {
    Connect(2);
    sockets.elements[2].sent.clear();
    // A switch takes two steps. SwitchForums decides on the request, AnswerSwitch turns the
    // outcome into the text of a chat request, and RequestHandler then builds the page from it.
    RequestHandler(st, AnswerSwitch(st, SwitchForums(st, "UniqueID=" + id + "&NewForum=" + forum + "&"), 2), 2);
    return sockets.SentPage(2);
  }
  // The first field of a forum's status is its number of participants, kept as text. std::stoi
  // throws on an empty field, so a missing count does not pass as 0.
  int Count(int forum) { return std::stoi(st.ForumStatus.at(size_t(forum))[0]); }
};

TEST(VisitorsPerAddress, TheLoginPastTheLimitIsRefusedWithoutCounting) {
  LimitServer ts;
  ts.st.live.MaxVisitorsPerAddress = "3";
  for (int n = 0; n < 3; ++n) ASSERT_EQ(ts.Login("10.0.0.1", "UserName=A" + std::to_string(n) + "&").size(), 8u);
  // Both counters are read after the three logins that succeed, so the refused fourth must leave
  // them exactly there.
  const int visitors = ts.st.TotalVisitors, current = ts.st.CurrentVisitors;
  EXPECT_EQ(ts.Login("10.0.0.1", "UserName=Again&"), "");
  EXPECT_NE(ts.sockets.SentPage(1).find("Sorry, too many visitors from your address are in the chat."),
            std::string::npos);
  EXPECT_EQ(ts.st.TotalVisitors, visitors) << "no counter changes";
  EXPECT_EQ(ts.st.CurrentVisitors, current);
  EXPECT_EQ(ts.Login("10.0.0.2", "UserName=Other&").size(), 8u) << "another address logs in";

  // A visitor of the address timed out frees its place.
  ts.host.Advance(ts.st.IdleLimit + 1);
  ts.Login("10.0.0.2", "UserName=Fresh&");  // keeps 10.0.0.2 busy, nothing else
  IndexCountTimer(ts.st);
  EXPECT_EQ(ts.st.UserTable.VisitorsFrom("10.0.0.1"), 0);
  EXPECT_EQ(ts.Login("10.0.0.1", "UserName=Back&").size(), 8u);
}

TEST(VisitorsPerAddress, ALoginWhoseConnectionClosedCountsForItsAddress) {
  LimitServer ts;
  ts.st.live.MaxVisitorsPerAddress = "1";
  ASSERT_EQ(ts.Login("10.0.0.1", "UserName=First&").size(), 8u);
  // Dispatched from 10.0.0.1; the connection is gone before the login asks.
  ts.Connect(1);
  ts.sockets.elements[1].remote = "10.0.0.1";
  ts.st.SocketBuffer[1] = "POST /USERLOGIN.X HTTP/1.0\r\n\r\nUserName=Gone&";
  // The request is built while the socket still has its remote address, and it carries that
  // address along. The next line empties the socket's own address, as happens when the connection
  // closes before the login is handled.
  const Request request = test::RequestOn(ts.st, 1, "UserName=Gone&");
  ts.sockets.elements[1].remote = "";
  const int visitors = ts.st.TotalVisitors;
  SendAnswer(ts.st, 1, UserLogin(ts.st, request));
  // The address already has its one visitor. Had the login asked the socket for the address, it
  // would have found an empty one and counted the visitor for nobody.
  EXPECT_EQ(ts.st.TotalVisitors, visitors) << "sending and closing at once does not pass the limit";
}

TEST(StoredLengths, NamesFieldsAndBrowserTextsAreCut) {
  LimitServer ts;
  ts.st.live.LoginFieldsList = {"UserName", "Town"};
  ts.st.LastLoginField = 1;
  ts.st.LoginFieldNames = {"UserName", "Town", ""};
  // The table's width depends on LastLoginField, so it is sized again after that was set to 1.
  // Without this the column for the additional field would not fit the new layout.
  ts.st.UserTable.Size(ts.st.LastLoginField + 7, ts.st.UserSlotCount);
  // The inputs of 300, 300 and 2000 characters are longer than the limits checked below. Each uses
  // a letter of its own, so a text stored in the wrong column would show.
  const std::string id = ts.Login("10.0.0.1", "UserName=" + std::string(300, 'n') + "&Town=" + std::string(300, 't') + "&",
                                  std::string(2000, 'b'));
  const int slot = ts.SlotOf(id);
  ASSERT_GT(slot, 0);
  EXPECT_EQ(ts.st.UserTable.at(kUserName, slot), std::string(kMaxUserNameLength, 'n'));
  EXPECT_EQ(ts.st.UserTable.at(LoginFieldColumn(1), slot), std::string(kMaxLoginFieldLength, 't'));
  EXPECT_EQ(ts.st.UserTable.at(kBrowser, slot), std::string(kMaxBrowserLength, 'b'));
  EXPECT_EQ(ts.st.DebugStatus, "Town:" + std::string(kMaxLoginFieldLength, 't') + "\r\n")
      << "the diagnostic log gets the cut value too";
}

TEST(CutVisitorText, Table) {
  struct Case {
    std::string text;
    size_t max;
    std::string cut;
    const char* why;
  } cases[] = {
      {"short", 10, "short", "a text within the limit stays as it is"},
      {"abcdefghij", 4, "abcd", "a plain text is cut at the limit"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9", "a UTF-8 sequence counts as one character"},
      {"ab\xe2\x82\xac" "cd", 3, "ab\xe2\x82\xac", "and is never split"},
      {"Tom &amp; Jerry", 7, "Tom ", "never inside a character reference"},
      {"Tom &amp; Jerry", 9, "Tom &amp;", "a whole reference stays"},
      {"Tom & Jerry", 6, "Tom & ", "a plain ampersand is no reference"},
      {"hi <B>bold</B> there", 5, "hi ", "never inside a tag"},
      {"hi <B>bold</B> there", 8, "hi <B>bo</B>", "an element the cut leaves open is closed"},
  };
  // In "Tom &amp; Jerry" the limit of 7 falls inside "&amp;", so the cut moves back to "Tom ",
  // while 9 takes in the whole reference, whose five characters all count. In "hi <B>bold</B>
  // there" a limit of 8 ends after "bo", and "</B>" is then added, which makes the result 12
  // characters. The result can therefore be longer than the limit, and a buffer must not be sized
  // by it.
  for (const Case& c : cases) EXPECT_EQ(CutVisitorText(c.text, c.max), c.cut) << c.why;
  EXPECT_EQ(CutPlainText("\xc3\xa9\xc3\xa9", 1), "\xc3\xa9");
}

TEST(ForumCounts, EnteringTheOwnForumAgainCountsNothing) {
  LimitServer ts;
  const std::string ann = ts.Login("10.0.0.1", "UserName=Ann&");
  // The message "X0002" is the request to enter forum 2, the form in which the forum choice
  // reaches the chat handler.
  ts.Chat("Message=X0002&UniqueID=" + ann + "&");
  EXPECT_EQ(ts.Count(2), 1);
  // The same forum comes as "2" and as "002", so the comparison with the visitor's present forum
  // has to go by number and not by text.
  for (const char* own : {"2", "002", "2", "002"}) {
    EXPECT_NE(ts.Switch(ann, own).find("Forum Participants"), std::string::npos) << own;
    EXPECT_EQ(ts.Count(2), 1) << "re-entering " << own;
  }
  ts.Switch(ann, "1");
  EXPECT_EQ(ts.Count(2), 0) << "a switch takes him out of the forum he leaves";
  EXPECT_EQ(ts.Count(1), 1);
  ts.Switch(ann, "LOGOUT");
  EXPECT_EQ(ts.Count(1), 0) << "leaving takes him out";

  const std::string bob = ts.Login("10.0.0.1", "UserName=Bob&");
  ts.Chat("Message=X0001&UniqueID=" + bob + "&");
  EXPECT_EQ(ts.Count(1), 1);
  // No sweep runs in this part. Bob is idle one second past the limit, and it is the building of
  // Cid's page that must log him off and lower the count of the forum he was in.
  ts.host.Advance(ts.st.IdleLimit + 1);
  const std::string cid = ts.Login("10.0.0.1", "UserName=Cid&");
  ts.Chat("Message=X0000&UniqueID=" + cid + "&");  // Bob times out on Cid's page
  EXPECT_EQ(ts.Count(1), 0) << "a time-out takes him out";
}

TEST(SweepTimeOuts, IdleVisitorsInNoForumAreLoggedOffByTheSweep) {
  LimitServer ts;
  // The log is written to a directory made for this test, from which it is read back at the end.
  const test::ScopedWorkDir dir;
  ts.st.live.LogOption = LogChoice::kUserCountsOnly;
  const std::string chooser = ts.Login("10.0.0.1", "UserName=Chooser&");  // never enters a forum
  const std::string leaver = ts.Login("10.0.0.1", "UserName=Leaver&");
  ts.Chat("Message=X0001&UniqueID=" + leaver + "&");
  ts.Switch(leaver, "LOGOUT");
  EXPECT_LT(ts.SlotOf(leaver), 0) << "who leaves is logged off at once";
  const std::string sitter = ts.Login("10.0.0.1", "UserName=Sitter&");
  ts.Chat("Message=X0001&UniqueID=" + sitter + "&");
  // The slots are kept because SlotOf can no longer find a visitor once he is logged off. The
  // checks below look at the slot directly and expect an empty UniqueID.
  const int chooserSlot = ts.SlotOf(chooser), sitterSlot = ts.SlotOf(sitter);
  // Read after Leaver has gone, so the later difference covers the stays of Chooser and Sitter
  // alone.
  const int64_t seconds = ts.st.TotalVisitorSeconds;

  // Who has not entered a forum 60 seconds after his login is logged off
  // then, long before the idle limit.
  ts.host.Advance(60);
  IndexCountTimer(ts.st);
  EXPECT_EQ(ts.SlotOf(chooser), chooserSlot) << "60 seconds after the login he may still enter";
  ts.host.Advance(1);
  IndexCountTimer(ts.st);
  EXPECT_EQ(ts.st.UserTable.at(kUniqueId, chooserSlot), "") << "not entered 61 seconds after his login";
  EXPECT_EQ(ts.SlotOf(sitter), sitterSlot) << "who entered stays to the idle limit";
  // The reason is kept for a UniqueID after its slot has been freed, so a late request can be
  // answered with the right explanation.
  EXPECT_EQ(ts.st.Former.Why(chooser), GoneWhy::kNeverEntered) << "his next request is told why";

  // 61 seconds have passed already, so this brings Sitter's idle time to exactly the limit. The
  // comparison is strict: at the limit he stays, and one second more logs him off.
  ts.host.Advance(ts.st.IdleLimit - 61);
  IndexCountTimer(ts.st);
  EXPECT_EQ(ts.SlotOf(sitter), sitterSlot) << "idle for exactly the limit is not yet timed out";

  ts.host.Advance(1);
  IndexCountTimer(ts.st);
  EXPECT_EQ(ts.st.UserTable.at(kUniqueId, sitterSlot), "");
  // The 2 is one second for Chooser, 61 - 60, and one for Sitter, who was swept one second past
  // the idle limit. The same values stand in the last column of the log lines below.
  EXPECT_EQ(ts.st.TotalVisitorSeconds, seconds + 2) << "each stay booked as the participants list books it";
  EXPECT_EQ(ts.Count(1), 0);
  // The seconds of each line are those past the limit that logged him off:
  // the minute for a login that never entered, none for one who left.
  const std::string log = dir.Read(kUsersLogName);
  EXPECT_NE(log.find("\"Sun 20 Dec 2026 10:00:00\",\"LOGOFF\",\" 1\",\"Leaver\",\"\","), std::string::npos) << log;
  // The "-1" is the forum column of a visitor who is in no forum, and the time is 61 seconds after
  // the login at 10:00:00.
  EXPECT_NE(log.find("\"Sun 20 Dec 2026 10:01:01\",\"LOGOFF\",\"-1\",\"Chooser\",\"1\","), std::string::npos) << log;
  EXPECT_NE(log.find("\"Sun 20 Dec 2026 10:02:01\",\"LOGOFF\",\" 1\",\"Sitter\",\"1\","), std::string::npos) << log;
}

// Past MaxVisitorsPerNetwork visitors of one /24, its other addresses are
// refused too, while another network logs in.
TEST(VisitorsPerNetwork, TheLoginPastTheLimitOfItsNetworkIsRefused) {
  LimitServer ts;
  // This limit counts visitors over a whole network. Four different addresses fill it with one
  // visitor each, so it is not the count of a single address that refuses the fifth.
  ts.st.live.MaxVisitorsPerNetwork = "4";
  for (int n = 0; n < 4; ++n) {
    ASSERT_EQ(ts.Login("10.0.0." + std::to_string(n + 1), "UserName=A" + std::to_string(n) + "&").size(), 8u);
  }
  EXPECT_EQ(ts.Login("10.0.0.99", "UserName=Again&"), "") << "another address of the same /24";
  EXPECT_EQ(ts.Login("10.0.1.1", "UserName=Other&").size(), 8u) << "another /24 logs in";
  // IPv6: one /64.
  for (int n = 0; n < 4; ++n) {
    // IPv6 visitors are grouped by their first 64 bits. "2001:db8:0:1::1" and
    // "2001:db8:0:1:ffff::9" share them, while "2001:db8:0:2::1" differs in the fourth group.
    ASSERT_EQ(ts.Login("2001:db8:0:1::" + std::to_string(n + 1), "UserName=S" + std::to_string(n) + "&").size(), 8u);
  }
  EXPECT_EQ(ts.Login("2001:db8:0:1:ffff::9", "UserName=Six&"), "") << "another address of the same /64";
  EXPECT_EQ(ts.Login("2001:db8:0:2::1", "UserName=Seven&").size(), 8u) << "another /64 logs in";
  ts.st.live.MaxVisitorsPerNetwork = "0";
  EXPECT_EQ(ts.Login("10.0.0.99", "UserName=Again&").size(), 8u) << "0 turns the limit off";
}

// A table of `slots` for the rules of a shared table.
struct SmallTable : LimitServer {
  // The slot count and the table must agree, so both are set. The number of columns stays as the
  // login fields require.
  explicit SmallTable(int slots) {
    st.UserSlotCount = slots;
    st.UserTable.Size(st.LastLoginField + 7, slots);
  }
  std::string Page() const { return sockets.SentPage(1); }
  // The forum is appended to three zeros, which gives the four digits of "X0001" for a single
  // digit only. A forum of 10 or more would need other padding.
  std::string Enter(const std::string& id, int forum) {
    return Chat("Message=X000" + std::to_string(forum) + "&UniqueID=" + id + "&");
  }
};

// Logins that have entered no forum hold a quarter of the table at most:
// past it the network holding most of them gives up the one that waited
// longest (logged off as the sweep would), and one of that network itself
// is turned away. Entering a forum makes room.
TEST(SharedUserTable, LoginsThatEnteredNoForumHoldAQuarter) {
  SmallTable ts(12);  // a quarter: 3
  const std::string a1 = ts.Login("10.0.1.1", "UserName=A1&");
  // One second between the logins makes A1 the one who has waited longest, so the choice between
  // A1 and A2 below is not a tie.
  ts.host.Advance(1);
  const std::string a2 = ts.Login("10.0.1.2", "UserName=A2&");
  const std::string b1 = ts.Login("10.0.2.1", "UserName=B1&");
  ASSERT_EQ(ts.st.UserTable.Waiting(), 3);
  const int current = ts.st.CurrentVisitors;

  // Network 10.0.1 has two waiting logins and 10.0.2 has one. A3 comes from the larger group, so
  // he is turned away and nobody is logged off for him.
  EXPECT_EQ(ts.Login("10.0.1.3", "UserName=A3&"), "") << "the network holding most is the visitor's own";
  EXPECT_NE(ts.Page().find("Sorry, the chat is full."), std::string::npos);
  // C1 comes from a third network, so the largest group, 10.0.1, has to give up its oldest login,
  // A1. After that A2, B1 and C1 wait, again three.
  const std::string c1 = ts.Login("10.0.3.1", "UserName=C1&");
  EXPECT_EQ(c1.size(), 8u) << "another network logs in";
  EXPECT_EQ(ts.SlotOf(a1), -1) << "the longest waiting of the network holding most made room";
  EXPECT_NE(ts.SlotOf(a2), -1);
  EXPECT_EQ(ts.st.CurrentVisitors, current) << "one logged off, one logged in";
  EXPECT_EQ(ts.st.UserTable.Waiting(), 3);
  EXPECT_NE(ts.Chat("Message=X0000&UniqueID=" + a1 + "&").find("timed out"), std::string::npos)
      << "the one logged off finds himself timed out";

  // Entered a forum, a login waits no more.
  EXPECT_NE(ts.Enter(b1, 0).find("Forum Participants"), std::string::npos);
  EXPECT_EQ(ts.st.UserTable.Waiting(), 2);
  EXPECT_EQ(ts.Login("10.0.2.2", "UserName=B2&").size(), 8u) << "room again";
  // A2, C1 and B2 are waiting now, one from each network. No network holds more than another, so
  // the oldest login, A2, makes room for D1.
  EXPECT_EQ(ts.Login("10.0.4.1", "UserName=D1&").size(), 8u) << "each network of one: the oldest of equals goes";
  EXPECT_EQ(ts.st.UserTable.Waiting(), 3);
  EXPECT_NE(ts.SlotOf(b1), -1) << "one who entered is never made room from";
  EXPECT_EQ(ts.st.DebugStatus, "");
}

// Past three quarters of the table taken, a network's share falls to a
// tenth of MaxVisitorsPerNetwork; and no network takes more than a quarter
// (rounded up) of one forum's places. MaxVisitorsPerNetwork=0 turns both
// off.
TEST(SharedUserTable, PastThreeQuartersANetworkGetsATenthAndAForumAQuarter) {
  SmallTable ts(8);
  ts.st.live.MaxVisitorsPerNetwork = "20";  // a tenth: 2
  ts.st.ForumMax[1] = 6;                    // a quarter: 2
  std::vector<std::string> ids;
  for (int n = 1; n <= 2; ++n) {
    ids.push_back(ts.Login("10.0.1." + std::to_string(n), "UserName=A" + std::to_string(n) + "&"));
    ASSERT_NE(ts.Enter(ids.back(), 1).find("Forum Participants"), std::string::npos) << n;
  }
  // He is the third of his network, above its tenth of 2, but two of the eight slots are taken so
  // far and the tenth does not yet apply.
  ids.push_back(ts.Login("10.0.1.3", "UserName=A3&"));
  ASSERT_EQ(ids.back().size(), 8u) << "a third of the network, the table not three quarters full";
  EXPECT_NE(ts.Enter(ids.back(), 1).find("Sorry, too many visitors from your network are in that forum."),
            std::string::npos) << "a third of one network in the forum of 6";
  // "-1" is the mark for being in no forum. The refused entry must not write the new forum into
  // his row or count him there.
  EXPECT_EQ(ts.st.UserTable.at(kForum, ts.SlotOf(ids.back())), "-1") << "he stays where he was";
  EXPECT_EQ(ts.Count(1), 2);
  EXPECT_NE(ts.Enter(ids.back(), 0).find("Forum Participants"), std::string::npos) << "another forum has room";
  for (int n = 1; n <= 3; ++n) {
    const std::string id = ts.Login("10.0." + std::to_string(10 + n) + ".1", "UserName=O" + std::to_string(n) + "&");
    ASSERT_NE(ts.Enter(id, 0).find("Forum Participants"), std::string::npos) << n;
  }
  // Two visitors in forum 1, the third of their network and three from other networks make 6 of 8.
  // The checks that follow depend on this exact number, since the tenth applies from here on.
  ASSERT_EQ(ts.st.CurrentVisitors, 6) << "three quarters of 8 taken";
  EXPECT_EQ(ts.Login("10.0.1.9", "UserName=A9&"), "") << "the network holds more than its tenth";
  EXPECT_NE(ts.Page().find("Sorry, too many visitors from your address are in the chat."), std::string::npos);
  EXPECT_EQ(ts.Login("10.0.11.2", "UserName=O1b&").size(), 8u) << "a network below its tenth logs in";
  // Network 10.0.11 now has O1 and O1b, which is its tenth of 2. Seven slots are taken, so it is
  // the network's share and not a full table that refuses this login.
  EXPECT_EQ(ts.Login("10.0.11.3", "UserName=O1c&"), "") << "the network at its tenth, a slot still free";
  EXPECT_NE(ts.Page().find("Sorry, too many visitors from your address are in the chat."), std::string::npos);

  ts.st.live.MaxVisitorsPerNetwork = "0";
  EXPECT_EQ(ts.Login("10.0.11.3", "UserName=O1c&").size(), 8u) << "0 turns the tenth off";
  // He moves from forum 0 to forum 1, which refused him before. Two of its six places were held by
  // his network, and with the limit off the count goes to 3.
  EXPECT_NE(ts.Switch(ids[2], "1").find("Forum Participants"), std::string::npos) << "and the forum's quarter";
  EXPECT_EQ(ts.Count(1), 3);
}

TEST(UnknownIds, AnAddressGuessingIsAnsweredNoMoreButValidIdsAre) {
  LimitServer ts;
  const std::string ann = ts.Login("10.0.0.1", "UserName=Ann&");
  ts.Chat("Message=X0000&UniqueID=" + ann + "&");
  // The limit itself is still answered: this many unknown UniqueIDs get the time-out page, and the
  // next one gets nothing. The last digit changes from request to request, so it is the address
  // that is counted and not a repeated UniqueID.
  for (int n = 0; n < kDefaultMaxUnknownIDsPerAddress; ++n) {
    EXPECT_NE(ts.Chat("UniqueID=Zz8zZz8" + std::to_string(n % 10) + "&Message=&").find("timed out"),
              std::string::npos) << n;
  }
  EXPECT_EQ(ts.Chat("UniqueID=Zz8zZz8z&Message=&"), "") << "past the limit: no answer";
  EXPECT_EQ(ts.sockets.elements[2].closes, 1) << "the connection is closed at once";
  ts.Connect(2);
  ts.sockets.elements[2].sent.clear();
  // An empty result means that there is no chat request to go on with. The test therefore does not
  // call RequestHandler, and the socket must have stayed empty.
  EXPECT_EQ(AnswerSwitch(ts.st, SwitchForums(ts.st, "UniqueID=Zz8zZz8z&NewForum=0&"), 2), "");
  EXPECT_EQ(ts.sockets.SentPage(2), "") << "a switch with an unknown UniqueID gets none either";
  // The valid UniqueID is used while the address is still blocked, so the block must look at
  // whether the UniqueID is known before it refuses an answer.
  EXPECT_NE(ts.Chat("UniqueID=" + ann + "&Message=&").find("Forum Participants"), std::string::npos)
      << "a valid UniqueID of that address is served";
  EXPECT_NE(ts.Chat("UniqueID=Zz8zZz8z&Message=&", "10.0.0.2").find("timed out"), std::string::npos)
      << "another address is answered";

  // This clock counts in milliseconds and is moved directly, apart from the seconds that Advance
  // is given. Exactly the length of the block is enough to end it.
  ts.host.tick += kUnknownIdBlockMs;
  EXPECT_NE(ts.Chat("UniqueID=Zz8zZz8z&Message=&").find("timed out"), std::string::npos)
      << "a minute later the address is answered again";
}

}  // namespace
}  // namespace pvx
