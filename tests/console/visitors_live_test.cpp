// The real program with visitors in it while the operator works: forums
// changed from the console while people talk, names taken again at once,
// visitors who share an address, and a restart under load. Each visitor is
// a plain client, as a browser posts the forms.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/secrets.h"
#include "support/console_client.h"
#include "support/live_server.h"
#include "support/program_run.h"

namespace pvx {
namespace {

using test::BodyOf;
using test::ConsoleClient;
using test::Count;
using test::Exchange;
using test::FormEncode;
using test::IsChatPage;
using test::LiveServer;
using test::PostedBody;
using test::Say;
using test::UniqueIdIn;

constexpr const char* kPassword = "visitors password";

std::string Login(int port, const std::string& name) {
  return PostedBody(port, "/USERLOGIN.X", "UserName=" + FormEncode(name) + "&");
}

// The entry as the forum-choice page's form posts it; once forums were
// deleted, its code carries their count (`deletions`, with its ":").
std::string Enter(int port, const std::string& id, int forum, const std::string& password = "",
                  const std::string& deletions = "") {
  std::string code = std::to_string(forum);
  code.insert(0, 4 - code.size(), '0');
  return PostedBody(port, "/Forum.X",
              "Message=X" + FormEncode(deletions) + code + "&UniqueID=" + id + "&ForumPassword=" + FormEncode(password) + "&");
}

std::string Switch(int port, const std::string& id, const std::string& to) {
  return PostedBody(port, "/SwitchForum.X", "UniqueID=" + id + "&NewForum=" + to + "&");
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

struct Server {
  int consolePort = test::FreeLoopbackPort();
  LiveServer live;
  ConsoleClient console;
  explicit Server(std::vector<std::string> lines)
      : live(With(std::move(lines), consolePort)), console(live, consolePort, kPassword) {}
  static std::vector<std::string> With(std::vector<std::string> lines, int consolePort) {
    lines.push_back("OperatorPort=" + std::to_string(consolePort));
    lines.push_back("OperatorPassword=" + HashOperatorPassword(kPassword));
    return lines;
  }
  int port() const { return live.port(); }
  // A forum command of the console; the body of its answer.
  std::string Forums(const std::string& path, const std::string& fields) {
    return BodyOf(console.Submit("/operator/forums", "/operator/forums/" + path, fields));
  }
};

// Forums added, renamed and deleted in the console while two visitors
// talk: nobody is logged out, every other forum keeps its own password and
// capacity (in memory and in the saved file), the deleted forum's visitor
// goes on in the Main Forum with a line saying why, and the forum choice
// offers the forums as they are.
TEST(VisitorsLive, ForumsChangeWhileVisitorsTalk) {
  Server s({"IdleLimit=600", "MinSecondsBetweenMessages=0", "Forum#001=Lounge", "ForumMax#001=05",
            "ForumPassword#001=lounge pw", "Forum#002=Secret", "ForumMax#002=07", "ForumPassword#002=s3cret",
            "Forum#003=Attic", "ForumMax#003=09"});
  ASSERT_TRUE(s.console.ok()) << s.console.error();
  const int port = s.port();
  const std::string ann = UniqueIdIn(Login(port, "Ann")), bob = UniqueIdIn(Login(port, "Bob"));
  ASSERT_EQ(ann.size(), 8u);
  ASSERT_TRUE(IsChatPage(Enter(port, ann, 1, "lounge pw")));
  ASSERT_TRUE(IsChatPage(Enter(port, bob, 2, "s3cret")));

  EXPECT_NE(s.Forums("add", "name=Cellar").find("Forum added."), std::string::npos);
  const std::string choice = Login(port, "Cid");
  EXPECT_NE(choice.find("VALUE=\"X0004\""), std::string::npos) << "the new forum is offered at once";
  EXPECT_TRUE(IsChatPage(Enter(port, UniqueIdIn(choice), 4))) << "and it is there to enter";
  EXPECT_TRUE(IsChatPage(Say(port, ann, "still here"))) << "nobody logged out";

  EXPECT_NE(s.Forums("rename", "forum=3&name=Attic&newname=Loft").find("Forum renamed."), std::string::npos);
  EXPECT_NE(Login(port, "Dee").find("Loft</TD>"), std::string::npos);

  const std::string gil = UniqueIdIn(Login(port, "Gil"));  // chooses Loft, forum 3, as the deletion comes
  EXPECT_NE(s.Forums("delete", "forum=1&name=Lounge").find("Forum deleted."), std::string::npos);
  const std::string chooseAgain = PostedBody(port, "/Forum.X", "Message=X0003&UniqueID=" + gil + "&");
  EXPECT_FALSE(IsChatPage(chooseAgain)) << "his choice of before is not taken into another forum";
  EXPECT_NE(chooseAgain.find("VALUE=\"X1:0002\"><INPUT TYPE=\"HIDDEN\" NAME=\"UniqueID\" VALUE=\"" + gil + "\">Loft"),
            std::string::npos)
      << "he chooses again among the forums as they are: " << chooseAgain.substr(0, 2000);
  const std::string inLoft = Enter(port, gil, 2, "", "1:");
  EXPECT_TRUE(IsChatPage(inLoft));
  EXPECT_NE(inLoft.find("NAME=\"NewForum\" VALUE=\"002:1\">"), std::string::npos) << "in Loft";
  const std::string annPage = Say(port, ann, "where am I?");
  ASSERT_TRUE(IsChatPage(annPage)) << "Lounge's visitor goes on: " << annPage.substr(0, 300);
  EXPECT_NE(annPage.find("The forum Lounge was closed: its visitors are now in the Main Forum."), std::string::npos);
  EXPECT_NE(annPage.find("where am I?"), std::string::npos) << "his message is in the Main Forum";
  const std::string bobPage = Say(port, bob, "and me?");
  ASSERT_TRUE(IsChatPage(bobPage)) << bobPage.substr(0, 300);
  EXPECT_NE(bobPage.find("and me?"), std::string::npos) << "Secret's visitor stays in Secret";
  EXPECT_EQ(bobPage.find("where am I?"), std::string::npos);
  // His page of before names Secret by its old number, 2, now Loft's: he
  // gets Secret's page again, whose forms carry the numbers as they are.
  const std::string own = "<INPUT TYPE=\"HIDDEN\" NAME=\"NewForum\" VALUE=\"";
  const std::string stale = Switch(port, bob, "002");
  ASSERT_TRUE(IsChatPage(stale)) << stale.substr(0, 300);
  EXPECT_NE(stale.find(own + "001:1\">"), std::string::npos) << "still in Secret";
  EXPECT_NE(stale.find("<OPTION VALUE=2:1>Loft"), std::string::npos);
  EXPECT_NE(Switch(port, bob, "2:1").find(own + "002:1\">"), std::string::npos) << "the list as it is takes him to Loft";

  // Secret (now forum 1) keeps its password and capacity, Loft its own.
  const std::string eve = UniqueIdIn(Login(port, "Eve"));
  const std::string refused = Enter(port, eve, 1, "lounge pw", "1:");
  EXPECT_NE(refused.find("password protected"), std::string::npos) << "Lounge's password opens nothing";
  const std::string fred = UniqueIdIn(Login(port, "Fred"));
  EXPECT_TRUE(IsChatPage(Enter(port, fred, 1, "s3cret", "1:"))) << "Secret's password opens Secret";
  const std::string forums = BodyOf(s.console.Submit("/operator/forums", "/operator/settings/save", ""));
  const std::string saved = ReadFileText(s.live.dir() + "/Palaverix.INI");
  for (const char* line : {"Forum#001=Secret\r\nForumMax#001=007\r\nForumPassword#001=s3cret\r\n",
                           "Forum#002=Loft\r\nForumMax#002=009\r\nForumPassword#002=\r\n",
                           "Forum#003=Cellar\r\nForumMax#003=020\r\nForumPassword#003=\r\n"}) {
    EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved << forums.substr(0, 200);
  }
  EXPECT_EQ(saved.find("Lounge"), std::string::npos) << saved;
}

// An entry into a forum that filled since the forum choice was shown is
// answered with a page, and its visitor, following the page's link back,
// logs in again under his name at once; so does one whose password was
// refused, and one who left the chat.
TEST(VisitorsLive, RefusedEntriesAnswerWithAPageAndNamesAreFreeAgain) {
  Server s({"IdleLimit=600", "Forum#001=Tiny", "ForumMax#001=01", "Forum#002=Locked", "ForumPassword#002=key"});
  ASSERT_TRUE(s.console.ok()) << s.console.error();
  const int port = s.port();
  const std::string ann = UniqueIdIn(Login(port, "Ann")), bob = UniqueIdIn(Login(port, "Bob"));
  ASSERT_TRUE(IsChatPage(Enter(port, ann, 1)));
  const std::string full = Enter(port, bob, 1);
  EXPECT_NE(full.find("Forum Full!"), std::string::npos) << full;
  EXPECT_NE(full.find("<title>Palaverix - Forum full</title>"), std::string::npos) << "in the shipped NOTICE.HTM";
  EXPECT_NE(full.find("/Palaverix/"), std::string::npos) << "with the link back";
  EXPECT_EQ(UniqueIdIn(Login(port, "Bob")).size(), 8u) << "the same name at once, after the full forum";

  const std::string cid = UniqueIdIn(Login(port, "Cid"));
  EXPECT_NE(Enter(port, cid, 2, "wrong").find("password protected"), std::string::npos);
  const std::string again = UniqueIdIn(Login(port, "Cid"));
  ASSERT_EQ(again.size(), 8u) << "the same name at once, after the refused password";
  EXPECT_TRUE(IsChatPage(Enter(port, again, 2, "key")));

  ASSERT_NE(Switch(port, ann, "LOGOUT").find("UserName"), std::string::npos) << "the login page";
  EXPECT_EQ(UniqueIdIn(Login(port, "ann")).size(), 8u) << "the same name at once, after leaving";
  const std::string old = Say(port, ann, "from my old page");
  EXPECT_NE(old.find("You have left the chat."), std::string::npos) << old;
}

// Two visitors behind one address: one posts his 20 of the minute, the
// other's first message is stored all the same, and only the fast one is
// told he is too fast.
TEST(VisitorsLive, VisitorsOfOneAddressEachKeepTheirOwnCount) {
  Server s({"IdleLimit=600", "MinSecondsBetweenMessages=0", "MaxMessages=100"});
  ASSERT_TRUE(s.console.ok()) << s.console.error();
  const int port = s.port();
  const std::string ann = UniqueIdIn(Login(port, "Ann")), bob = UniqueIdIn(Login(port, "Bob"));
  ASSERT_TRUE(IsChatPage(Enter(port, ann, 0)));
  ASSERT_TRUE(IsChatPage(Enter(port, bob, 0)));
  for (int i = 0; i < 20; ++i) Say(port, ann, "fast " + std::to_string(i));
  const std::string annPage = Say(port, ann, "one too many");
  EXPECT_NE(annPage.find("too fast"), std::string::npos) << "the fast one is told";
  const std::string bobPage = Say(port, bob, "my own first");
  EXPECT_EQ(bobPage.find("too fast"), std::string::npos) << "the other is not";
  EXPECT_NE(bobPage.find("my own first"), std::string::npos) << "and his message is stored";
  EXPECT_EQ(Say(port, ann, "").find("one too many"), std::string::npos);
}

// "Restart Server" under 200 visitors who post: the next request of every
// one of them is answered with the page that asks him to log in again, none
// closed unanswered, though their UniqueIDs are now unknown and far more
// than an address may send in a minute.
TEST(VisitorsLive, AfterARestartEveryVisitorIsToldToLogInAgain) {
  constexpr int kVisitors = 200;
  constexpr int kThreads = 8;
  Server s({"IdleLimit=600", "MaxVisitorsPerAddress=0", "MaxVisitorsPerNetwork=0", "MaxMessagesPerMinute=0",
            "MaxMessagesPerMinutePerAddress=0", "MinSecondsBetweenMessages=0", "ForumMax#000=250"});
  ASSERT_TRUE(s.console.ok()) << s.console.error();
  const int port = s.port();
  std::vector<std::string> ids(kVisitors);
  std::atomic<int> next{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int n = next++; n < kVisitors; n = next++) {
        ids[size_t(n)] = UniqueIdIn(Login(port, "V" + std::to_string(n)));
        if (!IsChatPage(Enter(port, ids[size_t(n)], 0))) ++failed;
      }
    });
  }
  for (auto& t : threads) t.join();
  threads.clear();
  ASSERT_EQ(failed.load(), 0) << "visitors that could not enter";

  std::atomic<bool> stop{false};
  std::atomic<int> posts{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = t; !stop; n = (n + kThreads) % kVisitors) {
        Say(port, ids[size_t(n)], "post " + std::to_string(posts++));
      }
    });
  }
  while (posts < 200) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string restarting = BodyOf(s.console.Submit("/operator/", "/operator/restart", ""));
  EXPECT_NE(restarting.find("The server restarts now."), std::string::npos) << restarting.substr(0, 300);
  // The listener is back once a login is answered again.
  bool back = false;
  for (int i = 0; i < 500 && !back; ++i) {
    back = UniqueIdIn(Login(port, "After" + std::to_string(i))).size() == 8;
    if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop = true;
  for (auto& t : threads) t.join();
  threads.clear();
  ASSERT_TRUE(back) << "the server did not come back";

  std::atomic<int> told{0}, closed{0}, other{0};
  next = 0;
  std::string firstOther;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int n = next++; n < kVisitors; n = next++) {
        const std::string reply = Exchange(port, test::FormPostRequest("/Forum.X", "UniqueID=" + ids[size_t(n)] +
                                                                                    "&Message=next&PRIVATELIST=&"),
                                           20000);
        if (reply.empty()) {
          ++closed;
        } else if (BodyOf(reply).find("Forum Selection form to login again.") != std::string::npos) {
          ++told;
        } else if (other++ == 0) {
          firstOther = reply.substr(0, 300);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(told.load(), kVisitors) << closed << " closed unanswered, " << other << " other: " << firstOther;
  std::printf("restart under load: %d posts before it; %d of %d visitors told to log in again\n", posts.load(),
              told.load(), kVisitors);
}

}  // namespace
}  // namespace pvx
