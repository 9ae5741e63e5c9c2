// The forum request handler: identifying the visitor, entering forums,
// the idle limit, storing messages and answering with the chat page.
#include "chat/request_handler.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "chat/moderation.h"
#include "chat/start_up.h"
#include "chat/sweep.h"
#include "core/notice_page.h"
#include "net/pool.h"
#include "base/datetime.h"
#include "core/initialize.h"
#include "support/fakes.h"
#include "support/handlers.h"
#include "support/work_dir.h"

namespace pvx {
namespace {

using test::RequestHandler;
using test::RequestOn;
using test::TestServer;

// The time-out page; its link names `host` and `port` when a host is given,
// else it is host-relative.
std::string TimedOut(const std::string& limit, const std::string& host = "",
                     const std::string& port = "8001") {
  const std::string site = host.empty() ? "" : "http://" + host + ":" + port;
  // The limit is joined to "than" with no space, so "120" reads "more than120 seconds". The tests
  // compare whole pages, so this spacing is part of what they hold fixed.
  return "<HR><FONT SIZE=+2>You have timed out...(Idle for more than" + limit +
         " seconds.)<BR>Please use the <A HREF=\"" + site +
         "/Palaverix/\">Forum Selection form to login again.</A></FONT>\r\n";
}
// The host-relative form of the page. The absolute form is made from it where needed, by inserting
// the site in front of the first /Palaverix/.
const std::string kRefused =
    "<HR><FONT SIZE=+2>Sorry, that forum is password protected and the password you entered is "
    "invalid.  Try another forum, or re-enter the correct password. <A "
    "HREF=\"/Palaverix/\">Forum Selection form to login again.</A></FONT>\r\n";

TEST(TimedOutPage, Table) {
  struct Case {
    const char* reason;
    int idleLimit;
    std::string localServer, port, address, page;
  } cases[] = {
      {"the limit right after the text", 120, "", "8001", "127.0.0.1", TimedOut("120")},
      {"a limit of 0 shows no number", 0, "", "8001", "127.0.0.1", TimedOut("")},
      {"no server address, or only spaces: host-relative", 45, "  ", " 8080 ", "10.1.2.3", TimedOut("45")},
      {"an address set: the port trimmed, the address the connection reached", 45, "chat.example.org",
       " 8080 ", "10.1.2.3", TimedOut("45", "10.1.2.3", "8080")},
  };
  for (const Case& c : cases) {
    TestServer ts;
    ts.st.IdleLimit = c.idleLimit;
    ts.st.live.LocalServer = c.localServer;
    ts.st.live.PortNumber = c.port;
    ts.sockets.localAddress = c.address;
    EXPECT_EQ(TimedOutPage(ts.st, RequestOn(ts.st, 1)), c.page) << c.reason;
  }
}

TEST(PasswordRefusedPage, LinkFollowsTheServerAddress) {
  TestServer ts;
  ts.sockets.localAddress = "10.1.2.3";
  EXPECT_EQ(PasswordRefusedPage(ts.st, RequestOn(ts.st, 1)), kRefused);
  ts.st.live.LocalServer = "chat.example.org";
  std::string absolute = kRefused;
  // Replacing zero characters inserts without removing anything, so only the site is added before
  // the path. The test sets no port, so 8001 has to come from the server's starting settings.
  absolute.replace(absolute.find("/Palaverix/"), 0, "http://10.1.2.3:8001");
  EXPECT_EQ(PasswordRefusedPage(ts.st, RequestOn(ts.st, 1)), absolute);
}

// Bob's slot in UserTable. It is unrelated to the connection number: the tests send his requests
// over connection 1, 2 or higher, and the handler finds him by the UniqueID in the body.
constexpr int kSlot = 4;
const std::string kId = "Ab3dE5gH";

// Three forums, the last protected; the visitor "Bob" in slot 4, and
// another visitor in slot 5 to address privately.
struct HandlerServer : TestServer {
  // Forum numbers are the list's indexes, so password entry 2 guards "Locked". Seat takes the
  // slot, the secret UniqueID, the public identifier and the name. Connection 1 is opened here so
  // that a test can hand over a request at once.
  HandlerServer() {
    st.live.ForumsList = {"Main Forum", "Lounge", "Locked"};
    st.ForumPasswords[2] = "pw";
    st.LoginPage = "<login page>";
    Seat(kSlot, kId, "Pub4pub4", "Bob");
    Seat(5, "Cd5eF6gH", "Pub5pub5", "Cid");
    Connect(1);
  }
  // The count is stored as text in the first status field. Tests write a visitor's forum straight
  // into UserTable, which leaves this count at 0, so a 1 seen later comes from an entry made by
  // the request itself.
  int Count(int forum) { return std::stoi(st.ForumStatus.at(size_t(forum))[0]); }
  // The newest message text of `forum` and its addressing; "" when only
  // the welcome is there.
  std::string Newest(int forum) {
    // Messages are numbered from 1 and the welcome is the first, so a count of 1 means that
    // nothing was posted. With a count of 2 the newest message is number 2.
    const int n = std::stoi(st.ForumMessages.Count(forum));
    if (n < 2) return "";
    // Text and recipients are joined so that one comparison covers both: a public "hi" gives
    // "hi|", a private one "psst|QPub5pub5".
    return st.ForumMessages.at(kMessageText, n, forum) + "|" + st.ForumMessages.at(kRecipients, n, forum);
  }
};

// kEmpty and kClosed differ: an empty answer is still sent once, while a closed connection gets
// nothing sent at all.
enum class Answer { kLogin, kTimedOut, kRefused, kChat, kEmpty, kClosed };

// Each row sets Bob's state, sends one request and checks every trace it may leave: the answer,
// his forum, each forum's count and newest message, and the time of his last request. A row that
// is refused must also show that nothing else changed.
TEST(RequestHandler, Table) {
  struct Case {
    const char* reason;
    // "-1" is a visitor who has entered no forum yet, "" one who has left; both are in none, and
    // neither may post. A lastSeen of "0" marks a visitor fresh in his forum, whose first post
    // brings the announcement of his entry.
    std::string forumBefore, lastSeen;
    int idle;  // seconds since the previous request
    std::string body;
    Answer answer;
    std::string forumAfter;
    int enteredForum;     // whose count rose by one, -1 none
    int storedForum;      // where a message went, -1 none
    std::string stored;   // its text and addressing
    bool renewed;         // field 2 set to now
  } cases[] = {
      {"LOGOUT gives the login page", "", "1", 0, "LOGOUT", Answer::kLogin, "", -1, -1, "", false},
      {"no UniqueID field: closed unanswered", "1", "1", 0, "Message=hi", Answer::kClosed, "1", -1, -1, "", false},
      {"an empty UniqueID: closed", "1", "1", 0, "UniqueID=&Message=hi", Answer::kClosed, "1", -1, -1, "", false},
      {"an unknown UniqueID: timed out", "1", "1", 0, "UniqueID=Zz8zZz8z&Message=hi", Answer::kTimedOut, "1", -1,
       -1, "", false},
      {"a post in the own forum", "1", "1", 0, "UniqueID=" + kId + "&Message=hi&PRIVATELIST=", Answer::kChat, "1",
       -1, 1, "hi|", true},
      {"a private post, addressed by the public identifier", "1", "1", 0,
       "UniqueID=" + kId + "&Message=psst&PRIVATELIST=QPub5pub5", Answer::kChat, "1", -1, 1, "psst|QPub5pub5",
       true},
      {"the first post after entering announces the visitor", "1", "0", 0, "UniqueID=" + kId + "&Message=hi",
       Answer::kChat, "1", -1, 1, "...has entered the Forum|", true},
      {"a message beginning with X from inside a forum is stored unchanged", "1", "1", 0,
       "UniqueID=" + kId + "&Message=X0002", Answer::kChat, "1", -1, 1, "X0002|", true},
      {"Listen: no message, only the page", "1", "1", 0, "UniqueID=" + kId + "&Message=", Answer::kChat, "1", -1,
       -1, "", true},
      {"a typed ampersand ends the message", "1", "1", 0, "UniqueID=" + kId + "&Message=fish & chips",
       Answer::kChat, "1", -1, 1, "fish |", true},
      {"entry from the forum-choice page: the UniqueID as last field keeps all of it", "-1", "0", 0,
       "Message=X0000&UniqueID=" + kId, Answer::kChat, "0", 0, -1, "", true},
      {"the forum-choice page's entry sent again from inside the forum (a reload): nothing stored", "1", "1", 0,
       "Message=X0001&UniqueID=" + kId, Answer::kChat, "1", -1, -1, "", true},
      {"the same code typed into the chat form is stored", "1", "1", 0,
       "UniqueID=" + kId + "&Message=X0001&PRIVATELIST=", Answer::kChat, "1", -1, 1, "X0001|", true},
      {"entry with the right password", "-1", "0", 0, "Message=X0002&UniqueID=" + kId + "&ForumPassword=pw",
       Answer::kChat, "2", 2, -1, "", true},
      {"entry with a wrong password", "-1", "0", 0, "Message=X0002&UniqueID=" + kId + "&ForumPassword=PW",
       Answer::kRefused, "-1", -1, -1, "", false},
      {"entry without the password field", "-1", "0", 0, "Message=X0002&UniqueID=" + kId, Answer::kRefused, "-1",
       -1, -1, "", false},
      {"entry into a forum the list does not hold", "-1", "0", 0, "Message=X0003&UniqueID=" + kId,
       Answer::kClosed, "-1", -1, -1, "", false},
      {"entry into a forum beyond the tables", "-1", "0", 0, "Message=X9999&UniqueID=" + kId, Answer::kClosed,
       "-1", -1, -1, "", false},
      {"a negative entry code", "-1", "0", 0, "Message=X-001&UniqueID=" + kId, Answer::kClosed, "-1", -1, -1, "",
       false},
      {"in no forum without an entry code: an empty page, nothing stored", "-1", "0", 0,
       "UniqueID=" + kId + "&Message=hi", Answer::kEmpty, "-1", -1, -1, "", true},
      {"after leaving: in no forum, nothing posted into forum 0", "", "1", 0, "UniqueID=" + kId + "&Message=hi",
       Answer::kEmpty, "", -1, -1, "", true},
      {"after leaving, the forum-choice page still enters", "", "1", 0, "Message=X0001&UniqueID=" + kId,
       Answer::kChat, "1", 1, -1, "", true},
      {"idle exactly the limit: still served", "1", "1", 120, "UniqueID=" + kId + "&Message=hi", Answer::kChat,
       "1", -1, 1, "hi|", true},
      {"one second more: timed out, nothing stored", "1", "1", 121, "UniqueID=" + kId + "&Message=hi",
       Answer::kTimedOut, "1", -1, -1, "", false},
      {"an entry completed before the idle check stays in force", "-1", "0", 121,
       "Message=X0000&UniqueID=" + kId, Answer::kTimedOut, "0", 0, -1, "", false},
  };
  for (const Case& c : cases) {
    HandlerServer ts;
    ts.st.UserTable.at(kForum, kSlot) = c.forumBefore;
    ts.st.UserTable.at(kLastSeen, kSlot) = c.lastSeen;
    // Taken before the clock moves, so it is the time of seating. For a row idle for 121 seconds
    // and timed out, field 2 must still hold this older time.
    const std::string before = StoreDateTime(ts.host.now);
    ts.host.Advance(c.idle);
    RequestHandler(ts.st, c.body, 1);

    const std::string page = ts.sockets.SentPage(1);
    const int sends = ts.sockets.elements[1].sends;
    switch (c.answer) {
      case Answer::kLogin: EXPECT_EQ(page, "<login page>") << c.reason; break;
      case Answer::kTimedOut: EXPECT_EQ(page, TimedOut("120")) << c.reason; break;
      case Answer::kRefused: EXPECT_EQ(page, kRefused) << c.reason; break;
      case Answer::kEmpty:
        EXPECT_EQ(sends, 1) << c.reason;
        EXPECT_EQ(page, "") << c.reason;
        break;
      case Answer::kChat: {
        // The page writes the forum number with three digits, so forum 1 is expected as "001".
        // Prefixing "00" is enough because the forums here are 0 to 2.
        const std::string forum = "00" + c.forumAfter;
        // rfind with position 0 can match only at the very start, so this checks that the page
        // begins with the form.
        EXPECT_EQ(page.rfind("<FORM METHOD=\"POST\" ACTION=\"/Forum.X\">\r\n", 0), 0u) << c.reason;
        EXPECT_NE(page.find("NAME=\"NewForum\" VALUE=\"" + forum + "\""), std::string::npos) << c.reason;
        // "pw" is the password of forum 2. After an entry with the right password it must not come
        // back in the page.
        EXPECT_EQ(page.find("pw"), std::string::npos) << c.reason;
        break;
      }
      case Answer::kClosed:
        // Both are checked because a connection could be closed after an answer as well; here
        // nothing may have been sent before the close.
        EXPECT_EQ(sends, 0) << c.reason;
        EXPECT_EQ(ts.sockets.elements[1].closes, 1) << c.reason;
        break;
    }
    // One send per answer: a page sent in parts or a second answer to the same request would fail
    // here.
    if (c.answer != Answer::kClosed) {
      EXPECT_EQ(sends, 1) << c.reason;
    }
    EXPECT_EQ(ts.st.UserTable.at(kForum, kSlot), c.forumAfter) << c.reason;
    // All three forums are looked at, so a message or an entry landing in the wrong forum is
    // caught too. An expected forum of -1 equals no index and thus demands count 0 and no message
    // everywhere.
    for (int f = 0; f <= 2; ++f) {
      EXPECT_EQ(ts.Count(f), f == c.enteredForum ? 1 : 0) << c.reason << ", forum " << f;
      EXPECT_EQ(ts.Newest(f), f == c.storedForum ? c.stored : "") << c.reason << ", forum " << f;
    }
    EXPECT_EQ(ts.st.UserTable.at(kLastRequest, kSlot), c.renewed ? StoreDateTime(ts.host.now) : before)
        << c.reason;
    // Refusals, time-outs and unanswered closes are ordinary outcomes and must leave the error log
    // empty, unlike the failures in FailureLogsAndCloses.
    EXPECT_EQ(ts.st.DebugStatus, "") << c.reason;
  }
}

// The refused request must not renew the time of the last request. If it did, the second one, a
// second later, would find a visitor idle for 1 second instead of 122 and serve him the chat page.
TEST(RequestHandler, TimedOutStaysTimedOut) {
  HandlerServer ts;
  ts.host.Advance(121);
  RequestHandler(ts.st, "UniqueID=" + kId + "&Message=", 1);
  ts.host.Advance(1);
  ts.Connect(2);
  RequestHandler(ts.st, "UniqueID=" + kId + "&Message=", 2);
  EXPECT_EQ(ts.sockets.SentPage(2), TimedOut("120"));
}

// Chat pages asked for with nothing to post: four within a second of the
// first; past them a short answer with "Retry-After: 1" and no page built.
// Posts and entries are not counted, nor held back; each
// visitor counts his own, and a second later they come again.
TEST(RequestHandler, ListensPastFourASecondGetAShortAnswer) {
  HandlerServer ts;
  ts.st.UserTable.at(kForum, kSlot) = "1";
  ts.st.UserTable.at(kLastSeen, kSlot) = "1";
  ts.st.UserTable.at(kForum, 5) = "1";
  ts.st.UserTable.at(kLastSeen, 5) = "1";
  // The two posts come 300 milliseconds apart, at 100 and 400, so both posting limits are set to 0
  // to keep them from interfering with the count of listens.
  ts.st.live.MinSecondsBetweenMessages = "0";
  ts.st.live.MaxMessagesPerMinute = "0";
  int socket = 1;
  // Each request gets a connection of its own, starting with 2, so what was sent there is the
  // answer to this request alone. The wait is recognized in the raw bytes, since Retry-After is a
  // header and not part of the page; the line ends around it make sure a whole header line
  // matched.
  const auto send = [&](const std::string& body) {
    ts.Connect(++socket);
    RequestHandler(ts.st, body, socket);
    const std::string& sent = ts.sockets.elements[size_t(socket)].sent;
    if (sent.find("\r\nRetry-After: 1\r\n") != std::string::npos) return std::string("wait");
    return std::string(ts.sockets.SentPage(socket).rfind("<FORM METHOD=\"POST\"", 0) == 0 ? "chat" : "other");
  };
  const std::string listen = "UniqueID=" + kId + "&Message=&";
  // Added up, the listens fall at 0, 100, 200 and 300 ms and are served; those at 400 and 999 must
  // wait, and the one at 1000 opens a new window. The window thus runs from its first listen, and
  // a refused listen does not prolong it.
  struct Step {
    const char* what;
    std::string body;
    int advanceMs;  // before it
    const char* answer;
  } steps[] = {
      {"first", listen, 0, "chat"},
      {"second", listen, 100, "chat"},
      {"a post between them", "UniqueID=" + kId + "&Message=hi&", 0, "chat"},
      {"third", listen, 100, "chat"},
      {"fourth", listen, 100, "chat"},
      {"fifth within the second", listen, 100, "wait"},
      {"a post is not held back", "UniqueID=" + kId + "&Message=again&", 0, "chat"},
      {"another visitor's own", "UniqueID=Cd5eF6gH&Message=&", 0, "chat"},
      {"sixth, the second not over", listen, 599, "wait"},
      {"a second after the first: a new window", listen, 1, "chat"},
  };
  for (const Step& step : steps) {
    // Only the millisecond tick moves, not the clock behind the idle limit, so no step can time
    // the visitor out.
    ts.host.tick += uint32_t(step.advanceMs);
    EXPECT_EQ(send(step.body), step.answer) << step.what;
  }
  EXPECT_EQ(ts.Newest(1), "again|") << "both posts stored";
  // The last step already used one listen of the new window. Three more fill it up to four at the
  // same tick, so the next one has to wait.
  for (int n = 0; n < 3; ++n) send(listen);
  EXPECT_EQ(send(listen), "wait");
  const std::string shortAnswer = ts.sockets.SentPage(socket);
  // The size limit and the missing name together tell the short answer from a chat page, which
  // would list Bob among the forum's visitors.
  EXPECT_LT(shortAnswer.size(), 512u);
  EXPECT_NE(shortAnswer.find("VALUE=\"" + kId + "\""), std::string::npos) << "a button to ask again";
  EXPECT_EQ(shortAnswer.find("Bob"), std::string::npos) << "no page built";
  EXPECT_EQ(ts.st.DebugStatus, "");
}

// A visitor is looked for first where he was found last: once his slot
// is freed, or holds another visitor, or the tables are rebuilt smaller,
// he is not found there any more.
TEST(RequestHandler, AVisitorIsNotFoundWhereHeWasOnceHeIsGone) {
  enum Change { kFreed, kTaken, kShrunk };
  for (const Change change : {kFreed, kTaken, kShrunk}) {
    HandlerServer ts;
    // This first request makes the handler find Bob in slot 4. Without it there would be no
    // earlier place to look in, and the rest would test only an ordinary search. The check on the
    // next line proves that he was found.
    RequestHandler(ts.st, "UniqueID=" + kId + "&Message=", 1);
    ASSERT_NE(ts.sockets.SentPage(1).find("Bob"), std::string::npos) << change;
    switch (change) {
      case kFreed: ts.st.UserTable.Free(kSlot); break;
      case kTaken: ts.Seat(kSlot, "Xy7zXy7z", "Pub9pub9", "Zed"); break;
      case kShrunk:
        // With 3 slots the rebuilt tables no longer reach slot 4, so a remembered slot has to be
        // checked against the present size before it is read.
        ts.st.UserSlotCount = kSlot - 1;
        InitializeServer(ts.st);
        break;
    }
    ts.Connect(2);
    RequestHandler(ts.st, "UniqueID=" + kId + "&Message=", 2);
    EXPECT_EQ(ts.sockets.SentPage(2), TimedOut("120")) << change;
  }
}

// A visitor gone is told why at his next request, whatever sent him away,
// and many such requests from one address are no guessing: every one is
// answered, where unknown UniqueIDs past the address's limit are not.
TEST(RequestHandler, AVisitorGoneIsToldWhyAndIsNoGuess) {
  // The frame of the time-out page around another reason. These answers keep the host-relative
  // link, as no server address is set.
  const auto page = [](const std::string& why) {
    return "<HR><FONT SIZE=+2>" + why + "<BR>Please use the <A HREF=\"/Palaverix/\">Forum Selection form to login "
           "again.</A></FONT>\r\n";
  };
  struct Case {
    const char* reason;
    // Sends Bob away in one particular manner. It works on the row's own server, so a time advance
    // or a restart does not reach the next row.
    std::function<void(HandlerServer&)> send;
    std::string answer;
  } cases[] = {
      {"idle past the limit",
       [](HandlerServer& ts) {
         // One second past the limit of 120. Here the timer's sweep removes Bob before he asks
         // again, whereas elsewhere his own request finds him idle.
         ts.host.Advance(121);
         IndexCountTimer(ts.st);
       },
       TimedOut("120")},
      {"logged in, and no forum entered within the minute",
       [](HandlerServer& ts) {
         ts.st.UserTable.at(kForum, kSlot) = "-1";
         // His login is set to the moment of his last request, and 61 seconds later he is past the
         // 60 allowed for entering a forum but well within the idle limit of 120. Only the missing
         // entry can therefore be the reason given.
         ts.st.UserTable.at(kLoginTime, kSlot) = ts.st.UserTable.at(kLastRequest, kSlot);
         ts.host.Advance(61);
         IndexCountTimer(ts.st);
       },
       page("You have timed out...(No forum was entered within 60 seconds of logging in.)")},
      {"the operator's log-off", [](HandlerServer& ts) { LogOffVisitor(ts.st, "bob"); },
       page("You were logged off by the operator.")},
      {"a restart", [](HandlerServer& ts) { RestartServer(ts.st); }, TimedOut("120")},
  };
  for (const Case& c : cases) {
    HandlerServer ts;
    c.send(ts);
    // Find gives a negative number when no slot holds the ID. Bob must really be gone here, or the
    // answers below would come from his slot and not from what is remembered about departed
    // visitors.
    ASSERT_LT(ts.st.UserTable.Find(kId, ts.st.UserSlotCount), 0) << c.reason;
    // Three times the limit for unknown IDs: were Bob's requests counted as guesses, answers would
    // stop after the first third.
    for (int n = 0; n < 3 * kDefaultMaxUnknownIDsPerAddress; ++n) {
      ts.Connect(2);
      // Connection 2 is used again for each request, so the earlier answer is cleared; otherwise
      // an old page could pass for a new one.
      ts.sockets.elements.at(2).sent.clear();
      RequestHandler(ts.st, "UniqueID=" + kId + "&Message=hi&", 2);
      ASSERT_EQ(ts.sockets.SentPage(2), c.answer) << c.reason << ", request " << n;
    }
  }
  // An ID nobody held: past the limit, no answer.
  HandlerServer ts;
  int answered = 0;
  for (int n = 0; n < 3 * kDefaultMaxUnknownIDsPerAddress; ++n) {
    ts.Connect(2);
    ts.sockets.elements.at(2).sent.clear();
    RequestHandler(ts.st, "UniqueID=Gu3ssGu3&Message=hi&", 2);
    // The comparison adds 1 for each time-out page received and 0 for silence. The total must
    // equal the limit exactly: fewer would turn away honest mistakes, more would let guessing go
    // on.
    answered += ts.sockets.SentPage(2) == TimedOut("120");
  }
  EXPECT_EQ(answered, kDefaultMaxUnknownIDsPerAddress);
}

// With NOTICE.HTM the notices come in it: the title wherever the template
// asks for it, the text in its place (a marker in the text stays text).
TEST(NoticePage, TheTemplateHoldsTitleAndText) {
  // The text itself contains both markers, to show that inserted text is not searched again. In
  // the second row both titles are filled in but only the first &&&& takes the text; the later one
  // stays as it is.
  struct Case {
    const char* reason;
    std::string templ, page;
  } cases[] = {
      {"no template: the bare form", "", "<HR><FONT SIZE=+2>Hi &&&& <-TITLE-></FONT>\r\n"},
      {"titles and the text", "<title><-TITLE-></title><h1><-TITLE-></h1><p>&&&&</p>&&&&",
       "<title>Greeting</title><h1>Greeting</h1><p>Hi &&&& <-TITLE-></p>&&&&"},
      {"no text marker: the titles only", "<title><-TITLE-></title>", "<title>Greeting</title>"},
  };
  for (const Case& c : cases) {
    TestServer ts;
    ts.st.NoticeTemplate = c.templ;
    EXPECT_EQ(NoticePage(ts.st, "Greeting", "Hi &&&& <-TITLE->"), c.page) << c.reason;
  }
  TestServer ts;
  // With a template the text goes in without the HR and FONT wrapping of the bare form. The title
  // comes from the kind of notice: "Timed out" here, "Wrong password" for the refusal below.
  ts.st.NoticeTemplate = "<title>Palaverix - <-TITLE-></title><p>&&&&</p>";
  EXPECT_EQ(TimedOutPage(ts.st, RequestOn(ts.st, 1)),
            "<title>Palaverix - Timed out</title><p>You have timed out...(Idle for more than120 seconds.)<BR>Please "
            "use the <A HREF=\"/Palaverix/\">Forum Selection form to login again.</A></p>");
  EXPECT_EQ(PasswordRefusedPage(ts.st, RequestOn(ts.st, 1)).rfind("<title>Palaverix - Wrong password</title><p>Sorry, that forum", 0), 0u);
}

TEST(RequestHandler, FailureLogsAndCloses) {
  // In both bodies a field name ends the body with no "=" after it, which raises an error while
  // the field is read. CurrentUser shows how far the handler had come: 0 when no visitor was
  // settled on yet, 4 when Bob's slot was already known.
  struct Case {
    const char* reason;
    std::string body, block;
  } cases[] = {
      {"a field name at the very end of the body", "UniqueID=" + kId + "&Message",
       "Error in RequestHandler! Error Code Line# 9\r\nError=Invalid procedure call or argument\r\n"
       "CurrentUser=0\r\n-------------------\r\n"},
      {"a password field name at the very end", "Message=X0002&UniqueID=" + kId + "&ForumPassword",
       "Error in RequestHandler! Error Code Line# 9\r\nError=Invalid procedure call or argument\r\n"
       "CurrentUser=4\r\n-------------------\r\n"},
  };
  for (const Case& c : cases) {
    HandlerServer ts;
    // Being in no forum makes the second body an entry into the protected forum, the case in which
    // the password field is read.
    ts.st.UserTable.at(kForum, kSlot) = "-1";
    RequestHandler(ts.st, c.body, 1);
    EXPECT_EQ(ts.st.DebugStatus, c.block) << c.reason;
    EXPECT_EQ(ts.sockets.elements[1].sends, 0) << c.reason;
    EXPECT_EQ(ts.sockets.elements[1].closes, 1) << c.reason;
  }
}

TEST(RequestHandler, ChatPageShowsTheHistoryAndOnlyOwnCredentials) {
  HandlerServer ts;
  // Having seen nothing, Bob must get the history from the welcome on. Cid is put into forum 1 so
  // that he appears as a possible recipient.
  ts.st.UserTable.at(kLastSeen, kSlot) = "0";
  ts.st.UserTable.at(kForum, 5) = "1";
  RequestHandler(ts.st, "UniqueID=" + kId + "&Message=", 1);
  const std::string page = ts.sockets.SentPage(1);
  EXPECT_NE(page.find("<TR><TD WIDTH=175>Administrator</TD><TD>Welcome!</TD></TR></TABLE>"), std::string::npos);
  EXPECT_NE(page.find("<OPTION VALUE=QPub5pub5>Cid"), std::string::npos);
  // Cid is offered by his public identifier with a Q in front. His UniqueID is what identifies his
  // own requests, so showing it would let Bob post as him.
  EXPECT_EQ(page.find("Cd5eF6gH"), std::string::npos) << "another visitor's UniqueID never shows";
  // The page moves the mark to 1, the number of the welcome, so that the next page starts after
  // it.
  EXPECT_EQ(ts.st.UserTable.at(kLastSeen, kSlot), "1");
}

TEST(RequestHandler, SlotLostWhileThePageIsBuilt) {
  struct Case {
    const char* reason;
    bool restart;
  } cases[] = {
      {"the slot freed and taken by a new login: timed out, the newcomer's id not sent", false},
      {"a restart: nothing more is sent", true},
  };
  for (const Case& c : cases) {
    HandlerServer ts;
    bool done = false;
    // The fake host calls this when the handler lets other events run, which is where a slot can
    // change hands in the middle of a request.
    ts.host.onLetEventsRun = [&] {
      // The hook may be called more than once while a page is built, but the change is to happen a
      // single time.
      if (done) return;
      done = true;
      if (c.restart) {
        InitializeServer(ts.st);
        return;
      }
      ts.st.UserTable.Free(kSlot);
      // The newcomer takes the same slot 4, so the number alone no longer proves whose it is. The
      // handler has to compare the UniqueID again before it sends anything built from that slot.
      ts.Seat(kSlot, "Nw7nW7nW", "PubNewer", "Nick");
    };
    RequestHandler(ts.st, "UniqueID=" + kId + "&Message=", 1);
    const std::string page = ts.sockets.SentPage(1);
    EXPECT_EQ(page.find("Nw7nW7nW"), std::string::npos) << c.reason;
    if (c.restart) {
      // After a restart even the time-out page is withheld, unlike in the case of the lost slot.
      EXPECT_EQ(ts.sockets.elements[1].sends, 0) << c.reason;
    } else {
      EXPECT_EQ(page, TimedOut("120")) << c.reason;
    }
  }
}

// Runs in a fresh temporary directory: the transaction log is written there.
TEST(RequestHandler, LogsTransactionsOfVisitorsInAForum) {
  const test::ScopedWorkDir dir;
  struct Case {
    const char* reason;
    int option;
    std::string forum;
    int idle;
    bool logged;
  } cases[] = {
      {"all transactions, in a forum", 0, "1", 0, true},
      {"logged before the idle check", 0, "1", 500, true},
      {"in no forum", 0, "-1", 0, false},
      {"user counts only", 1, "1", 0, false},
  };
  for (const Case& c : cases) {
    // The log of the row before is removed, so a line found later can only come from this row's
    // request.
    dir.Remove("PalaverixFull.LOG");
    HandlerServer ts;
    ts.st.live.LogOption = LogChoice(c.option);
    ts.st.UserTable.at(kForum, kSlot) = c.forum;
    // 500 seconds is far past the limit of 120, yet that row expects a log line: the request is
    // logged first and timed out afterwards.
    ts.host.Advance(c.idle);
    RequestHandler(ts.st, "UniqueID=" + kId + "&Message=", 1);
    const std::string log = dir.Read("PalaverixFull.LOG");
    EXPECT_EQ(log.find("\" 1\",\"Bob\"") != std::string::npos, c.logged) << c.reason << log;
  }
}

using test::Browsers;

// A browser's road through dispatch: login, entry, posts, a private
// message, an ignore box, a switch and the leave button, with bodies
// encoded as forms are.
TEST(RequestHandler, ChatThroughDispatch) {
  Browsers b;
  b.st.live.ForumsList = {"Main Forum", "Lounge"};
  b.st.LoginPage = "<login page>";
  // Capture returns what the group in the pattern matched, here the eight characters of the
  // UniqueID field. The size checks below stop the test early, as all later bodies are built from
  // these IDs.
  const std::string ann = Browsers::Capture(b.Post("/USERLOGIN.X", "UserName=Ann"), "UniqueID\" VALUE=\"(\\w{8})\"");
  const std::string bob = Browsers::Capture(b.Post("/USERLOGIN.X", "UserName=Bob"), "UniqueID\" VALUE=\"(\\w{8})\"");
  ASSERT_EQ(ann.size(), 8u);
  ASSERT_EQ(bob.size(), 8u);

  EXPECT_NE(b.Post("/Forum.X", "Message=X0000&UniqueID=" + ann).find("Welcome!"), std::string::npos);
  const std::string bobPage = b.Post("/FORUM.X", "Message=X0000&UniqueID=" + bob);
  // The public code from the recipient list: Q and eight characters, nine in all. It is what Bob
  // sends back to address Ann, without learning her UniqueID.
  const std::string annCode = Browsers::Capture(bobPage, "<OPTION VALUE=(Q\\w{8})>Ann");
  ASSERT_EQ(annCode.size(), 9u) << bobPage;
  EXPECT_EQ(bobPage.find(ann), std::string::npos) << "Ann's credential is not in Bob's page";

  b.Post("/Forum.X", "UniqueID=" + ann + "&Message=hello&PRIVATELIST=");
  b.host.Advance(1);  // past the shortest gap between two messages
  // Decoded, the message is "1+1 = 2 <b>ok</b> & more": %2B is a plus, a bare + a space, %26 an
  // ampersand. That last one ends the message, so a space remains before the closing TD in the
  // expected cell.
  b.Post("/Forum.X", "UniqueID=" + ann + "&Message=1%2B1+%3D+2+%3Cb%3Eok%3C%2Fb%3E+%26+more&PRIVATELIST=");
  std::string page = b.Post("/Forum.X", "UniqueID=" + bob + "&Message=&PRIVATELIST=");
  EXPECT_NE(page.find("<TD>1+1 = 2 <b>ok</b> </TD>"), std::string::npos) << "decoded, cut at the typed &";
  EXPECT_NE(page.find("<TD>hello</TD>"), std::string::npos);
  // The name of an ignore box is XX and eight characters, ten in all. The pattern runs on to the
  // name "Bob", so the box of another visitor cannot be captured.
  const std::string bobIgnore = Browsers::Capture(
      b.Post("/Forum.X", "UniqueID=" + ann + "&Message=&PRIVATELIST="), "NAME=\"(XX\\w{8})\" VALUE=\"YES\"><FONT SIZE=1><I>Ignore User</I></FONT><BR>Bob");
  ASSERT_EQ(bobIgnore.size(), 10u);

  b.Post("/Forum.X", "UniqueID=" + bob + "&Message=secret&PRIVATELIST=" + annCode);
  EXPECT_EQ(b.Post("/Forum.X", "UniqueID=" + bob + "&Message=&PRIVATELIST=").find("secret"), std::string::npos)
      << "the sender does not see what he sent to Ann alone";
  page = b.Post("/Forum.X", "UniqueID=" + ann + "&Message=&PRIVATELIST=");
  EXPECT_NE(page.find("<FONT SIZE=1><I>-Private-</I></FONT><BR>secret"), std::string::npos) << page;

  b.Post("/Forum.X", "UniqueID=" + bob + "&Message=spam&PRIVATELIST=");
  // The tick travels in the same request that asks for the page and works at once: Bob's message
  // is left out and the box comes back checked, so the browser sends it again next time.
  page = b.Post("/Forum.X", "UniqueID=" + ann + "&Message=&PRIVATELIST=&" + bobIgnore + "=YES");
  EXPECT_EQ(page.find("spam"), std::string::npos);
  EXPECT_NE(page.find("NAME=\"" + bobIgnore + "\" VALUE=\"YES\" CHECKED>"), std::string::npos);

  // The two switches use both orders of the fields and both "1" and "001" for the forum, so
  // neither the order nor the leading zeros may matter.
  page = b.Post("/SwitchForum.X", "NewForum=1&UniqueID=" + ann);
  EXPECT_NE(page.find("NAME=\"NewForum\" VALUE=\"001\""), std::string::npos);
  EXPECT_NE(page.find("Welcome!"), std::string::npos) << "the new forum's whole history";
  // Ann is already in forum 1. Switching to it again is how the earlier messages are asked for, so
  // the welcome she has seen must return.
  page = b.Post("/SwitchForum.X", "UniqueID=" + ann + "&NewForum=001");
  EXPECT_NE(page.find("Welcome!"), std::string::npos) << "Show Previous Messages";
  EXPECT_EQ(b.Post("/SwitchForum.X", "UniqueID=" + ann + "&NewForum=LOGOUT&ForumPassword="), "<login page>");
  EXPECT_EQ(b.st.DebugStatus, "");
}

// Faults the chat pages had from the start, met through dispatch as a
// browser meets them.
std::string LogIn(Browsers& b, const std::string& body) {
  // Gives the new visitor's UniqueID from the page after login. Callers check for eight
  // characters, so a login that was not accepted shows up there.
  return Browsers::Capture(b.Post("/USERLOGIN.X", body), "UniqueID\" VALUE=\"(\\w{8})\"");
}

// A forum's visitor is listed whatever his slot: past the capacities of
// the forums (2 for the Main Forum, 20 for the entry after it) too.
TEST(OldFaults, AVisitorInAHighSlotIsListed) {
  Browsers b;
  b.st.ForumMax[0] = 2;
  b.st.live.MaxVisitorsPerNetwork = "0";  // both of one address, in a forum of two
  const std::string ann = LogIn(b, "UserName=Ann");
  // Ann takes slot 1 and these visitors take 2 to 22, which leaves 23 for Zed. That is beyond the
  // capacities of 2 and 20 even when added together.
  for (int i = 0; i < 21; ++i) ASSERT_EQ(LogIn(b, "UserName=Idle" + std::to_string(i)).size(), 8u);
  const std::string zed = LogIn(b, "UserName=Zed");
  ASSERT_EQ(b.st.UserTable.Find(zed, b.st.UserSlotCount), 23);
  b.Post("/Forum.X", "Message=X0000&UniqueID=" + ann);
  const std::string zedPage = b.Post("/Forum.X", "Message=X0000&UniqueID=" + zed);
  // Ann's page is fetched again only after Zed has entered, so both pages must show both visitors.
  const std::string annPage = b.Post("/Forum.X", "Message=&UniqueID=" + ann);
  for (const std::string* page : {&zedPage, &annPage}) {
    EXPECT_NE(page->find("<BR>Zed</LABEL><BR>"), std::string::npos) << "his cell";
    EXPECT_NE(page->find(">Zed"), page->rfind("<BR>Zed</LABEL><BR>")) << "and his recipient entry";
    EXPECT_NE(page->find("<BR>Ann</LABEL><BR>"), std::string::npos);
    EXPECT_NE(Browsers::Capture(*page, "(<OPTION VALUE=Q\\w{8}>Zed)"), "") << *page;
  }
  EXPECT_EQ(b.st.DebugStatus.find("Error"), std::string::npos) << b.st.DebugStatus;
}

// A name is decoded once, at login: the cell, the recipient list and the
// forum-choice page's list of visitors show it as it was typed.
TEST(OldFaults, NamesShowAsTypedEverywhere) {
  // Each name reads differently if decoded twice: N%2541 becomes N%41 once and NA twice, and A%2BB
  // becomes A+B and then "A B". P50%25 leaves a lone percent sign that a second decoding would
  // stumble over.
  struct Case {
    const char* reason;
    std::string encoded, typed;
  } cases[] = {
      {"a percent escape typed as text", "N%2541", "N%41"},
      {"a percent sign at the end", "P50%25", "P50%"},
      {"a plus sign", "A%2BB", "A+B"},
  };
  for (const Case& c : cases) {
    Browsers b;
    const std::string id = LogIn(b, "UserName=" + c.encoded);
    ASSERT_EQ(id.size(), 8u) << c.reason;
    const std::string page = b.Post("/Forum.X", "Message=X0000&UniqueID=" + id);
    EXPECT_NE(page.find("<BR>" + c.typed + "</LABEL><BR>"), std::string::npos) << c.reason << "\n" << page;
    EXPECT_NE(page.find(">" + c.typed + "</SELECT>"), std::string::npos) << c.reason;
    // The list of visitors on the forum-choice page is rebuilt by the timer, so it has to run once
    // before the name can be looked for there.
    IndexCountTimer(b.st);
    EXPECT_NE(b.st.UserListTable.find("<TD>" + c.typed + "</TD>"), std::string::npos)
        << c.reason << "\n" << b.st.UserListTable;
    EXPECT_EQ(b.st.DebugStatus.find("Invalid"), std::string::npos) << c.reason << b.st.DebugStatus;
  }
}

TEST(OldFaults, ALoginFieldIsReadByItsOwnName) {
  Browsers b;
  // "Name" is also the end of "UserName". A search for "Name=" alone would stop inside the first
  // field and show "Name:Bobby" instead of "Name:Robert".
  b.st.live.LoginFieldsList = {"UserName", "Name"};
  InitializeServer(b.st);
  const std::string id = LogIn(b, "UserName=Bobby&Name=Robert");
  ASSERT_EQ(id.size(), 8u);
  const std::string page = b.Post("/Forum.X", "Message=X0000&UniqueID=" + id);
  EXPECT_NE(page.find("<BR>Bobby</LABEL><BR>Name:Robert<BR>"), std::string::npos) << page;
}

// The visitor is in the full forum already: "Show Previous Messages" gives
// him his page with the whole history, and counts him once.
TEST(OldFaults, ShowPreviousMessagesInAFullForumIsAnswered) {
  Browsers b;
  b.st.live.ForumsList = {"Main Forum", "Lounge"};
  // Room for one, so Ann alone fills the forum and her own presence is what could shut her out.
  b.st.ForumMax[1] = 1;
  const std::string ann = LogIn(b, "UserName=Ann");
  b.Post("/Forum.X", "Message=X0001&UniqueID=" + ann);
  b.Post("/Forum.X", "UniqueID=" + ann + "&Message=first+words&PRIVATELIST=");
  ASSERT_EQ(b.st.ForumStatus[1][kParticipants], "1");
  const std::string page = b.Post("/SwitchForum.X", "UniqueID=" + ann + "&NewForum=001");
  EXPECT_NE(page.find("first words"), std::string::npos) << page;
  // Still 1: entering the forum she is already in must neither add her a second time nor drop her
  // from the count.
  EXPECT_EQ(b.st.ForumStatus[1][kParticipants], "1");
  const std::string bob = LogIn(b, "UserName=Bob");
  // The capacity still holds for others: Bob, who is not in the forum, gets an empty page rather
  // than the chat.
  EXPECT_EQ(b.Post("/SwitchForum.X", "UniqueID=" + bob + "&NewForum=001"), "") << "another is still kept out";
}

}  // namespace
}  // namespace pvx
