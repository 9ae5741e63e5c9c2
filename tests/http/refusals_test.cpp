// Visitors' messages that the flood and repeat rules refuse, through
// dispatch and the forum request handler: what is stored, what the
// visitor's page says, and what stays in his message box.
#include <gtest/gtest.h>

#include <string>

#include "chat/messages.h"
#include "http/get_pages.h"
#include "net/pool.h"
#include "base/datetime.h"
#include "support/fakes.h"
#include "support/work_dir.h"

namespace pvx {
namespace {

using test::TestServer;

const std::string kTooFast = "You are sending messages too fast; wait ";
const std::string kWordRefused = "Your message was not sent: it contains a word this chat does not allow.";
const std::string kTooManyLinks = "Your message was not sent: it contains more links than this chat allows.";
const std::string kTooLong = "Your message was not sent: it is longer than 10 characters.";

// Visitors in forum 1, posting through dispatch on socket 1 as browsers do,
// from a peer address of the test's choosing.
struct ChatServer : TestServer {
  ChatServer() {
    st.live.ForumsList = {"Main Forum", "Lounge"};
    Seat(4, "Ab3dE5gH", "Pub4pub4", "Bob");
    Seat(5, "Cd5eF6gH", "Pub5pub5", "Cid");
  }
  // Posts `message` (form-encoded) as the visitor `id` from `peer`, with
  // `headers` added; the page answered.
  std::string Post(const std::string& id, const std::string& message, const std::string& peer = "10.0.0.1",
                   const std::string& headers = "") {
    Connect(1);
    sockets.elements[1].remote = peer;
    sockets.elements[1].sent.clear();
    const std::string body = "UniqueID=" + id + "&Message=" + message + "&PRIVATELIST=";
    sockets.elements[1].incoming = "POST /FORUM.X HTTP/1.0\r\n" + headers + "Content-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body;
    OnDataArrival(st, 1, http);
    return sockets.SentPage(1);
  }
  std::string Bob(const std::string& message, const std::string& peer = "10.0.0.1", const std::string& headers = "") {
    return Post("Ab3dE5gH", message, peer, headers);
  }
  std::string Cid(const std::string& message, const std::string& peer = "10.0.0.1", const std::string& headers = "") {
    return Post("Cd5eF6gH", message, peer, headers);
  }
  int Stored(int forum = 1) { return std::stoi(st.ForumMessages.Count(forum)) - 1; }
  std::string Newest(int forum = 1) {
    return st.ForumMessages.at(kMessageText, std::stoi(st.ForumMessages.Count(forum)), forum);
  }
  // The page's message box and the row above the messages, if any.
  static std::string Box(const std::string& page) {
    const size_t from = page.find("Message:");
    const size_t to = page.find("</LABEL><INPUT TYPE=\"SUBMIT\"", from);
    return from == std::string::npos || to == std::string::npos ? "" : page.substr(from + 8, to - from - 8);
  }
  static std::string Line(const std::string& page) {
    const std::string start = "<TD COLSPAN=2 ROLE=alert><STRONG>";
    const size_t from = page.find(start);
    if (from == std::string::npos) return "";
    return page.substr(from + start.size(), page.find("</STRONG>", from) - from - start.size());
  }
};

const std::string kEmptyBox = "<INPUT NAME=\"Message\" SIZE=\"28\" MAXLENGTH=\"2000\" VALUE=\"\">";

TEST(Refusals, TooFastSaysSoAndKeepsTheTypedText) {
  ChatServer ts;
  ts.Bob("first");
  ASSERT_EQ(ts.Stored(), 1);
  const std::string page = ts.Bob("a%22b+%3Cscript%3Ex%3C%2Fscript%3E+%26+c");
  EXPECT_EQ(ts.Stored(), 1) << "not stored";
  EXPECT_EQ(ChatServer::Line(page), kTooFast + "1 seconds.");
  EXPECT_LT(page.find("ROLE=alert"), page.find("first")) << "the line stands above the messages";
  EXPECT_EQ(ChatServer::Box(page),
            "<INPUT NAME=\"Message\" SIZE=\"28\" MAXLENGTH=\"2000\" VALUE=\"a&quot;b &lt;script&gt;x&lt;/script&gt; &amp; c\">")
      << "as typed, the & after the filter's cut too, escaped for the attribute";
  EXPECT_EQ(page.find("<script>"), std::string::npos);

  ts.host.Advance(1);
  const std::string next = ts.Bob("second");
  EXPECT_EQ(ts.Stored(), 2);
  EXPECT_EQ(ChatServer::Line(next), "") << "a stored message: no line";
  EXPECT_EQ(ChatServer::Box(next), kEmptyBox);
}

TEST(Refusals, TheMultiLineBoxGetsTheLinesBack) {
  ChatServer ts;
  ts.st.live.UseChatBox = CheckState::kChecked;
  ts.Bob("first");
  const std::string page = ts.Bob("one%0D%0A%3C%2Ftextarea%3Etwo");
  EXPECT_EQ(ChatServer::Box(page),
            "<TEXTAREA name=Message cols=40 rows=2 wrap=virtual maxlength=2000>one\n&lt;/textarea&gt;two</textarea>");
}

TEST(Refusals, AReloadStoresOneCopyAndSaysNothing) {
  ChatServer ts;
  ts.Bob("hello+all");
  ts.host.tick += 300;  // the browser sends the form again at once
  const std::string page = ts.Bob("hello+all");
  EXPECT_EQ(ts.Stored(), 1);
  EXPECT_EQ(ChatServer::Line(page), "");
  EXPECT_EQ(ChatServer::Box(page), kEmptyBox) << "his text is in the chat already";

  ts.host.Advance(10);
  const std::string again = ts.Bob("Hello+ALL+");
  EXPECT_EQ(ts.Stored(), 1) << "a repeat within the minute";
  EXPECT_EQ(ChatServer::Line(again), kTooFast + "50 seconds.");
  EXPECT_NE(ChatServer::Box(again).find("VALUE=\"Hello ALL \""), std::string::npos);
}

TEST(Refusals, TheAddressCountsBehindATrustedProxy) {
  struct Case {
    const char* reason;
    std::string trusted;
    std::string bobFrom, cidFrom;  // the X-Forwarded-For of each, "" none
    bool cidRefused;               // Cid's first message, after Bob's 20
  } cases[] = {
      {"both forwarded from one address: they share its minute", "127.0.0.1", "10.0.0.5", "10.0.0.5", true},
      {"forwarded from two addresses: counted apart", "127.0.0.1", "10.0.0.5", "10.0.0.6", false},
      {"an untrusted peer's header is ignored: the peer's address is shared", "", "10.0.0.5", "10.0.0.6", true},
  };
  for (const Case& c : cases) {
    ChatServer ts;
    ts.st.live.TrustedProxy = c.trusted;
    ts.st.live.MinSecondsBetweenMessages = "0";
    ts.st.live.values["MaxMessagesPerMinutePerAddress="] = "20";
    for (int i = 0; i < 20; ++i) {
      ts.Bob("m" + std::to_string(i), "127.0.0.1", "X-Forwarded-For: " + c.bobFrom + "\r\n");
    }
    ASSERT_EQ(ts.Stored(), 20) << c.reason;
    ts.Cid("hello", "127.0.0.1", "X-Forwarded-For: " + c.cidFrom + "\r\n");
    EXPECT_EQ(ts.Stored(), c.cidRefused ? 20 : 21) << c.reason;
  }
}

TEST(Refusals, NoneForTheEntryNoticeOrWithTheLimitsOff) {
  ChatServer ts;
  ts.st.UserTable.at(kLastSeen, 4) = "0";  // shown no chat page yet
  ts.Bob("first");
  EXPECT_EQ(ts.Newest(), "...has entered the Forum");
  ts.Bob("second");
  EXPECT_EQ(ts.Newest(), "second") << "the entry notice is no message of his: the gap starts after it";

  ts.st.live.MaxMessagesPerMinute = "0";
  ts.st.live.values["MaxMessagesPerMinutePerAddress="] = "0";
  ts.st.live.MinSecondsBetweenMessages = "0";
  for (int i = 0; i < 30; ++i) ts.Bob("n" + std::to_string(i));
  EXPECT_EQ(ts.Newest(), "n29");
}

TEST(Refusals, TheLineComesFromTheLanguageFile) {
  ChatServer ts;
  ts.st.LanguageText[kLangTooFast] = "Langsam! <-SECONDS-> s";
  ts.Bob("first");
  EXPECT_EQ(ChatServer::Line(ts.Bob("second")), "Langsam! 1 s");
}

TEST(Refusals, WordsAndLinks) {
  struct Case {
    const char* reason;
    std::string message;  // form-encoded
    bool stored;
    std::string line;
  } cases[] = {
      {"a word of the list", "this+is+SPAM", false, kWordRefused},
      {"a word with a tag inside, which shows as nothing", "sp%3Cb%3E%3C%2Fb%3Eam+again", false, kWordRefused},
      {"a pattern of the list", "buy++now", false, kWordRefused},
      {"a word within a longer one", "spammer", true, ""},
      {"three links", "http%3A%2F%2Fa.example+www.b.example+http%3A%2F%2Fc.example", true, ""},
      {"a fourth", "http%3A%2F%2Fa.example+www.b.example+http%3A%2F%2Fc.example+mailto%3Ax%40d.example", false,
       kTooManyLinks},
  };
  for (const Case& c : cases) {
    ChatServer ts;
    ts.st.Words.Parse("spam\nre:(?i)buy\\s+now\n");
    const std::string page = ts.Bob(c.message);
    EXPECT_EQ(ts.Stored(), c.stored ? 1 : 0) << c.reason;
    EXPECT_EQ(ChatServer::Line(page), c.line) << c.reason;
    EXPECT_EQ(ChatServer::Box(page) == kEmptyBox, c.stored) << c.reason << ": a refused text stays in the box";
    EXPECT_EQ(ts.Cid("").find("SPAM"), std::string::npos) << c.reason << ": the other visitor never sees it";
  }
}

// A message longer than MaxMessageLength, counted as the message box counts
// for its maxlength, is refused whole with a line saying so, his text kept
// in the box; one within it is stored whole, never cut.
TEST(Refusals, TooLongSaysSoAndKeepsTheText) {
  const auto times = [](const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
  };
  struct Case {
    const char* reason;
    std::string limit, message;  // the message form-encoded
    bool multiLine, stored;
    std::string text;            // as stored, or as the box holds it again
  } cases[] = {
      {"ten characters", "10", "abcdefghij", false, true, "abcdefghij"},
      {"eleven", "10", "abcdefghijk", false, false, "abcdefghijk"},
      {"ten of two bytes each", "10", times("%C3%A9", 10), false, true, times("\xc3\xa9", 10)},
      {"eleven of them", "10", times("%C3%A9", 11), false, false, times("\xc3\xa9", 11)},
      {"a line end of the multi-line box counts one", "10", "abcd%0D%0Aefghi", true, true,
       "abcd\x1d\x1a" "efghi"},
      {"and the box gets the lines back", "10", "abcd%0D%0Aefghij", true, false, ">abcd\nefghij<"},
      {"ten brackets, longer once stored", "10", times("%3C", 10), false, true, times("&lt;", 10)},
      {"no limit", "0", std::string(5000, 'z'), false, true, std::string(5000, 'z')},
  };
  for (const Case& c : cases) {
    ChatServer ts;
    ts.st.live.MaxMessageLength = c.limit;
    if (c.multiLine) ts.st.live.UseChatBox = CheckState::kChecked;
    const std::string page = ts.Bob(c.message);
    EXPECT_EQ(ts.Stored(), c.stored ? 1 : 0) << c.reason;
    EXPECT_EQ(ChatServer::Line(page), c.stored ? "" : kTooLong) << c.reason;
    if (c.stored) {
      EXPECT_EQ(ts.Newest(), c.text) << c.reason << ": stored whole";
    } else {
      EXPECT_NE(ChatServer::Box(page).find(c.multiLine ? c.text : "VALUE=\"" + c.text + "\""), std::string::npos)
          << c.reason << ": kept in the box\n" << ChatServer::Box(page);
    }
  }
}

TEST(Refusals, LinksWithTheLimitOff) {
  ChatServer ts;
  ts.st.live.MaxLinksPerMessage = "0";
  ts.Bob("http%3A%2F%2Fa+http%3A%2F%2Fb+http%3A%2F%2Fc+http%3A%2F%2Fd+http%3A%2F%2Fe");
  EXPECT_EQ(ts.Stored(), 1);
}

// Every refusal is counted on the statistics page and written to the
// transaction log as a line of its own.
TEST(Refusals, CountedAndLogged) {
  test::ScopedWorkDir dir;
  ChatServer ts;
  ts.st.live.LogOption = LogChoice::kAllTransactions;
  ts.st.Words.Parse("spam\n");
  ts.Bob("hello");
  ts.host.tick += 200;
  ts.Bob("hello");  // a reload
  ts.Bob("other");  // too soon
  ts.host.Advance(2);
  ts.Bob("HELLO");  // a repeat
  ts.Bob("spam");
  ts.Bob("http%3A%2F%2Fa+http%3A%2F%2Fb+http%3A%2F%2Fc+http%3A%2F%2Fd");
  ts.st.live.MaxMessageLength = "3";
  ts.Bob("long");
  EXPECT_EQ(ts.Stored(), 1);
  const std::string stats = ProcessGetRequest(ts.st, "GET /stats/ HTTP/1.0");
  EXPECT_NE(stats.find("<TR><TD>Messages Refused</TD><TD>6 (too fast 1, repeats 2, words 1, links 1, too long 1)"
                       "</TD></TR>"),
            std::string::npos)
      << stats;
  const std::string log = dir.Read("PalaverixFull.LOG");
  for (const char* rule : {"RELOAD", "TOO FAST", "REPEAT", "WORD", "LINKS", "TOO LONG"}) {
    EXPECT_NE(log.find(std::string("\"REFUSED\",\"") + rule + "\",\"10.0.0.1\",\" 1\",\"Bob\"\r\n"),
              std::string::npos)
        << rule << " in\n" << log;
  }
}

// A restart rebuilds the tables: the visitors' recent messages go with
// them (the same text at once is no reload, and no message is too soon),
// while the count of refusals since start-up stays.
TEST(Refusals, ARestartForgetsTheRecentMessagesAndKeepsTheCount) {
  ChatServer ts;
  ts.Bob("hello");
  ts.Bob("other");  // too soon
  ASSERT_EQ(ts.st.Refused.Total(), 1);
  InitializeServer(ts.st);
  ts.Seat(4, "Ab3dE5gH", "Pub4pub4", "Bob");  // he logs in again
  ts.Bob("hello");
  const std::string page = ts.Bob("other");
  EXPECT_EQ(ts.Stored(), 1) << "the first stored, the second too soon";
  EXPECT_EQ(ts.Newest(), "hello");
  EXPECT_EQ(ChatServer::Line(page), kTooFast + "1 seconds.");
  EXPECT_EQ(ts.st.Refused.Total(), 2);
}

// The operator's messages never meet the rules (the window stores them as
// AddForumMessage does here): twenty of the same text within one second,
// with a word of the list and links, are all stored, and they take nothing
// from a visitor's minute.
TEST(Refusals, TheOperatorIsExempt) {
  ChatServer ts;
  ts.st.Words.Parse("spam\n");
  const std::string text = "No spam: http://a http://b http://c http://d";
  for (int i = 0; i < 20; ++i) AddForumMessage(ts.st, 0, 1, "Administrator", text, "ADMIN", 0);
  EXPECT_EQ(ts.Stored(), 20);
  ts.Bob("ok");
  EXPECT_EQ(ts.Newest(), "ok");
}

}  // namespace
}  // namespace pvx
