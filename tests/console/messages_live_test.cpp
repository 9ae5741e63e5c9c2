// The real program: the operator takes back visitors' messages in the
// console while they talk. A deleted message is gone from the next page of
// every visitor and from the stored messages, the audit log names it, and
// nobody misses or sees again any other message.
#include <gtest/gtest.h>

#include <string>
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
using test::FormEncode;
using test::IsChatPage;
using test::LiveServer;
using test::PostedBody;
using test::Say;
using test::UniqueIdIn;

// Drives a running server over two loopback ports: visitors post chat forms to one, and a
// signed-in console client works on the other. Enter gives the UniqueID that a visitor's later
// posts carry, and NumberOf reads from the Post page the number a deletion needs. The order of the
// calls matters, because a page uses up the messages it shows: the next Say of the same visitor
// brings only what came since.
constexpr const char* kPassword = "messages password";

// The ID is given out before the forum is entered, so both answers are checked. A failure returns
// an empty string, which stops the tests at their check for 8 characters.
std::string Enter(int port, const std::string& name) {
  const std::string id = UniqueIdIn(PostedBody(port, "/USERLOGIN.X", "UserName=" + FormEncode(name) + "&"));
  if (!IsChatPage(PostedBody(port, "/Forum.X", "Message=X0000&UniqueID=" + id + "&ForumPassword=&"))) return {};
  return id;
}

// The number the Post page's "delete" button carries for the message `text`.
std::string NumberOf(const std::string& postPage, const std::string& text) {
  // The search for the number starts at the text, so it takes the first delete button after it;
  // `text` must not occur earlier in the page. Without the text or a button behind it the result
  // is empty.
  const size_t at = postPage.find(text);
  if (at == std::string::npos) return {};
  const std::string mark = "name=\"message\" value=\"";
  const size_t v = postPage.find(mark, at);
  if (v == std::string::npos) return {};
  // The mark is 22 characters long: with v at 100 the number starts at 122, and a closing quote at
  // 124 gives a length of 124 - 122 = 2.
  return postPage.substr(v + mark.size(), postPage.find('"', v + mark.size()) - v - mark.size());
}

// The order of the members counts: live is started with consolePort, and console needs both, so
// each must be declared after what it uses.
struct Server {
  int consolePort = test::FreeLoopbackPort();
  LiveServer live;
  ConsoleClient console;
  explicit Server(std::vector<std::string> lines)
      : live(With(std::move(lines), consolePort)), console(live, consolePort, kPassword) {}
  // Static, because it runs while live is still being built and may touch no member.
  static std::vector<std::string> With(std::vector<std::string> lines, int consolePort) {
    lines.push_back("OperatorPort=" + std::to_string(consolePort));
    // The program is given only the hash, while the console client signs in with the plain
    // password.
    lines.push_back("OperatorPassword=" + HashOperatorPassword(kPassword));
    return lines;
  }
};

TEST(MessagesLive, ADeletedMessageIsGoneFromEveryNextPageAndTheStore) {
  // The visitors post without a pause, so no minimum time between messages may hold them up.
  Server s({"IdleLimit=600", "MinSecondsBetweenMessages=0"});
  ASSERT_TRUE(s.console.ok()) << s.console.error();
  const int port = s.live.port();
  const std::string ann = Enter(port, "Ann"), bob = Enter(port, "Bob"), cid = Enter(port, "Cid");
  ASSERT_EQ(ann.size(), 8u);
  ASSERT_EQ(bob.size(), 8u);
  ASSERT_EQ(cid.size(), 8u);
  ASSERT_TRUE(IsChatPage(Say(port, ann, "first words")));
  ASSERT_TRUE(IsChatPage(Say(port, bob, "never to be read")));
  // Ann has seen Bob's message; Cid has not looked since.
  ASSERT_NE(Say(port, ann, "").find("never to be read"), std::string::npos);

  const std::string page = s.console.Page("/operator/post?forum=0");
  const std::string number = NumberOf(page, "never to be read");
  ASSERT_FALSE(number.empty()) << page;
  const std::string done =
      BodyOf(s.console.Submit("/operator/post", "/operator/post/delete", "forum=0&message=" + number));
  EXPECT_NE(done.find("Message deleted."), std::string::npos) << done;
  EXPECT_EQ(done.find("never to be read"), std::string::npos) << "gone from the stored messages";
  EXPECT_EQ(s.console.Page("/operator/post?forum=0").find("never to be read"), std::string::npos);
  EXPECT_NE(done.find("first words"), std::string::npos) << "the others stay";
  // The same number is sent twice to show that a repeated deletion is answered with a notice and
  // takes no other message in its place.
  const std::string again =
      BodyOf(s.console.Submit("/operator/post", "/operator/post/delete", "forum=0&message=" + number));
  EXPECT_NE(again.find("No such message: nothing was deleted."), std::string::npos) << again;

  // The next page of each: Cid gets what he had not seen but the deleted
  // one; Ann and Bob nothing again.
  const std::string cidPage = Say(port, cid, "");
  EXPECT_NE(cidPage.find("first words"), std::string::npos);
  EXPECT_EQ(cidPage.find("never to be read"), std::string::npos);
  // Both had "first words" on an earlier page, so seeing it here would mean that the deletion had
  // set back their place among the messages.
  for (const std::string& id : {ann, bob}) {
    const std::string p = Say(port, id, "");
    EXPECT_EQ(p.find("never to be read"), std::string::npos);
    EXPECT_EQ(p.find("first words"), std::string::npos) << "not shown again";
  }
  // The next message reaches everyone once.
  ASSERT_TRUE(IsChatPage(Say(port, cid, "after the deletion")));
  for (const std::string& id : {ann, bob}) {
    // This page delivers the message and moves the visitor past it, which is why the same call on
    // the next line has to find none.
    EXPECT_EQ(Count(Say(port, id, ""), "after the deletion"), 1u);
    EXPECT_EQ(Count(Say(port, id, ""), "after the deletion"), 0u) << "and only once";
  }

  const std::string log = test::ReadWhole(s.live.dir() + "/PalaverixOperator.LOG");
  EXPECT_NE(log.find("DELETE MESSAGE"), std::string::npos) << log;
  // The log keeps the text of the message although the store no longer has it.
  EXPECT_NE(log.find("never to be read"), std::string::npos) << log;
}

TEST(MessagesLive, EveryMessageOfAVisitorGoesAtOnce) {
  Server s({"IdleLimit=600", "MinSecondsBetweenMessages=0"});
  ASSERT_TRUE(s.console.ok()) << s.console.error();
  const int port = s.live.port();
  const std::string ann = Enter(port, "Ann"), bob = Enter(port, "Bob");
  ASSERT_EQ(ann.size(), 8u);
  ASSERT_EQ(bob.size(), 8u);
  // Bob's messages lie on both sides of Ann's, so the deletion has to choose by author and cannot
  // just cut off a run.
  ASSERT_TRUE(IsChatPage(Say(port, bob, "troll one")));
  ASSERT_TRUE(IsChatPage(Say(port, ann, "kind words")));
  ASSERT_TRUE(IsChatPage(Say(port, bob, "troll two")));

  const std::string visitors = s.console.Page("/operator/visitors");
  EXPECT_NE(visitors.find("delete all of this visitor's messages"), std::string::npos) << visitors;
  const std::string done =
      BodyOf(s.console.Submit("/operator/visitors", "/operator/visitors/messages/delete", "name=Bob"));
  EXPECT_NE(done.find("2 messages deleted."), std::string::npos) << done;
  const std::string stored = s.console.Page("/operator/post?forum=0");
  EXPECT_EQ(stored.find("troll"), std::string::npos) << stored;
  EXPECT_NE(stored.find("kind words"), std::string::npos) << stored;
  // Ann last posted before "troll two" came, so this is the first page that could have shown it to
  // her.
  const std::string annPage = Say(port, ann, "");
  EXPECT_EQ(annPage.find("troll"), std::string::npos);
  const std::string log = test::ReadWhole(s.live.dir() + "/PalaverixOperator.LOG");
  // One entry for each message, not one for the whole request.
  EXPECT_EQ(Count(log, "DELETE MESSAGE"), 2u) << log;
}

}  // namespace
}  // namespace pvx
