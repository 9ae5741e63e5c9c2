// Which messages a visitor is shown, and how.
#include "chat/message_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/datetime.h"
#include "chat/messages.h"
#include "support/fakes.h"

namespace pvx {
namespace {

using test::TestServer;

// These are slot numbers in the user table, which counts from 1.
constexpr int kViewer = 3, kSenderA = 1, kSenderB = 2;

std::string Row(const std::string& sender, const std::string& text, bool privateMark = false) {
  return "<TR><TD WIDTH=175>" + sender + "</TD><TD>" +
         (privateMark ? "<FONT SIZE=1><I>-Private-</I></FONT><BR>" : "") + text + "</TD></TR>";
}
// A private message on its sender's page, marked with its recipients.
std::string SentRow(const std::string& sender, const std::string& text, const std::string& to) {
  return "<TR><TD WIDTH=175>" + sender + "</TD><TD><FONT SIZE=1><I>-Private to " + to + "-</I></FONT><BR>" + text +
         "</TD></TR>";
}
const std::string kNoNew =
    "<TR><TD></TD><TD><CENTER><FONT SIZE=+2><I>No New Messages</I></FONT></CENTER></TD></TR>";

// Forum 0 holds six messages: the welcome, then from A to everyone, from A
// to the viewer, from A to B, from the operator, and from B to B and the
// viewer.
struct WindowServer : TestServer {
  WindowServer() {
    Seat(kSenderA, "UniqAaaa", "PubAaaaa", "Ann");
    Seat(kSenderB, "UniqBbbb", "PubBbbbb", "Ben");
    Seat(kViewer, "UniqVvvv", "PubVvvvv", "Vera");
    Store(2, "Ann", "hello", "PubAaaaa", "");
    Store(3, "Ann", "psst", "PubAaaaa", "QPubVvvvv");
    Store(4, "Ann", "secret", "PubAaaaa", "QPubBbbbb");
    Store(5, "Administrator", "notice", "", "ADMIN");
    Store(6, "Ben", "both", "PubBbbbb", "QPubBbbbbQPubVvvvv");
  }
  void Seat(int slot, const std::string& uniqueId, const std::string& publicId, const std::string& name) {
    st.UserTable.at(kUniqueId, slot) = uniqueId;
    st.UserTable.at(kUserName, slot) = name;
    st.UserTable.PublicId(slot) = publicId;
    st.UserTable.at(kLastRequest, slot) = StoreDateTime(host.now);
    st.UserTable.at(kLoginTime, slot) = StoreDateTime(host.now);
    st.UserTable.at(kForum, slot) = "0";
    st.UserTable.at(kLastSeen, slot) = "0";
  }
  void Store(int k, const std::string& sender, const std::string& text, const std::string& id,
             const std::string& to) {
    st.ForumMessages.at(1, 1, 0) = std::to_string(k);
    st.ForumMessages.at(2, k, 0) = std::to_string(k);
    st.ForumMessages.at(3, k, 0) = sender;
    st.ForumMessages.at(4, k, 0) = text;
    st.ForumMessages.at(5, k, 0) = id;
    st.ForumMessages.at(6, k, 0) = to;
  }
  // The message rows: the window up to the end of the message table.
  std::string Rows(int viewer, const std::string& body) {
    const std::string window = AssembleMessageWindow(st, 0, viewer, body);
    return window.substr(0, window.find("</TABLE>"));
  }
};

TEST(AssembleMessageWindow, Visibility) {
  const std::string welcome = Row("Administrator", "Welcome!");
  const std::string hello = Row("Ann", "hello");
  const std::string notice = Row("Administrator", "notice");
  struct Case {
    const char* reason;
    int showAll, privateRooms, viewer;
    std::string lastSeen, body, rows;
  } cases[] = {
      {"private rooms: another's private message hidden, own ones marked, the operator's shown "
       "unmarked",
       0, 1, kViewer, "0", "",
       Row("Ben", "both", true) + notice + Row("Ann", "psst", true) + hello + welcome},
      {"without private rooms: everything, unmarked", 0, 0, kViewer, "0", "",
       Row("Ben", "both") + notice + Row("Ann", "secret") + Row("Ann", "psst") + hello + welcome},
      {"a sender sees what she sent privately to others, marked with its recipients", 0, 1, kSenderA, "0", "",
       notice + SentRow("Ann", "secret", "Ben") + SentRow("Ann", "psst", "Vera") + hello + welcome},
      {"a sender among the recipients sees the recipients' mark", 0, 1, kSenderB, "5", "", Row("Ben", "both", true)},
      {"a ticked ignore box hides that sender's messages", 0, 1, kViewer, "0",
       "UniqueID=UniqVvvv&XXPubAaaaa=YES", Row("Ben", "both", true) + notice + welcome},
      {"ignoring B hides his message addressed to the viewer too", 0, 1, kViewer, "0",
       "XXPubBbbbb=YES&", notice + Row("Ann", "psst", true) + hello + welcome},
      {"ignore boxes count only with private rooms", 0, 0, kViewer, "0", "XXPubAaaaa=YES",
       Row("Ben", "both") + notice + Row("Ann", "secret") + Row("Ann", "psst") + hello + welcome},
      {"a box named by a UniqueID ignores nobody", 0, 1, kViewer, "4", "XXUniqBbbb=YES",
       Row("Ben", "both", true) + notice},
      {"only messages newer than the last seen", 0, 1, kViewer, "4", "",
       Row("Ben", "both", true) + notice},
      {"nothing new", 0, 1, kViewer, "6", "", kNoNew},
      {"show all counts every message as new", 1, 1, kViewer, "6", "",
       Row("Ben", "both", true) + notice + Row("Ann", "psst", true) + hello + welcome},
      {"after the numbers wrapped, low numbers are not new", 0, 1, kViewer, "999999999", "", kNoNew},
      {"the last seen number is read leniently", 0, 1, kViewer, " 5", "", Row("Ben", "both", true)},
  };
  for (const Case& c : cases) {
    WindowServer ts;
    ts.st.live.ShowAllMessages = CheckState(c.showAll);
    ts.st.live.VirtualPrivateRooms = CheckState(c.privateRooms);
    ts.st.UserTable.at(kLastSeen, c.viewer) = c.lastSeen;
    EXPECT_EQ(ts.Rows(c.viewer, c.body), c.rows) << c.reason;
    EXPECT_EQ(ts.st.UserTable.at(kLastSeen, c.viewer), "6") << c.reason << ": newest recorded";
  }
}

// With ShowMessageTimes= the sender's cell carries the time of storing in
// UTC, for the page's script; without it the row is as it always was.
TEST(AssembleMessageWindow, RowsCarryTheirTimeWhenAsked) {
  for (const bool times : {false, true}) {
    WindowServer ts;
    ts.st.live.ShowMessageTimes = times ? CheckState::kChecked : CheckState::kUnchecked;
    ts.st.ForumMessages.at(kStoredAt, 6, 0) = "1767225600";  // 2026-01-01 00:00:00 UTC
    ts.st.UserTable.at(kLastSeen, kViewer) = "5";
    const std::string expected =
        times ? "<TR><TD WIDTH=175>Ben<BR><SMALL><TIME DATETIME=\"2026-01-01T00:00:00Z\">00:00 UTC</TIME></SMALL>"
                "</TD><TD><FONT SIZE=1><I>-Private-</I></FONT><BR>both</TD></TR>"
              : Row("Ben", "both", true);
    EXPECT_EQ(ts.Rows(kViewer, ""), expected) << times;
    // The shared rows follow the box: the pieces are the same text.
    ts.st.UserTable.at(kLastSeen, kViewer) = "5";
    const Pieces pieces = MessageWindowPieces(ts.st, 0, kViewer, "");
    EXPECT_EQ(Joined(pieces).substr(0, expected.size()), expected) << times;
  }
}

// What a waiting "Listen" is answered with: the rows after the newer of
// the page's number and the visitor's last-seen one, as his page shows them.
TEST(NewMessageRows, OnlyWhatCameSinceThePageAndTheLastSeen) {
  struct Case {
    const char* reason;
    std::string lastSeen;
    double after;
    bool any;
    std::string rows, lastSeenAfter;
    double newest;
  } cases[] = {
      {"after the page's number", "0", 4, true, Row("Ben", "both", true) + Row("Administrator", "notice"), "6", 6},
      {"after the last seen, when newer", "5", 2, true, Row("Ben", "both", true), "6", 6},
      {"nothing new: nothing changes", "6", 0, false, "", "6", 6},
      {"only a private message to others is new", "4", 4, false, "", "4", 4},
  };
  for (const Case& c : cases) {
    WindowServer ts;
    if (c.reason[0] == 'o') ts.Store(5, "Ann", "psst", "PubAaaaa", "QPubBbbbb");
    ts.st.UserTable.at(kLastSeen, kViewer) = c.lastSeen;
    Pieces rows;
    double newest = -1;
    const int forumCount = std::stoi(ts.st.ForumMessages.at(1, 1, 0));
    EXPECT_EQ(NewMessageRows(ts.st, 0, kViewer, "", c.after, rows, newest), c.any) << c.reason;
    EXPECT_EQ(Joined(rows), c.rows) << c.reason;
    EXPECT_EQ(ts.st.UserTable.at(kLastSeen, kViewer), c.lastSeenAfter) << c.reason;
    EXPECT_EQ(newest, c.newest) << c.reason << " of " << forumCount;
  }
}

// A deleted message leaves the forum's shared rows at the next page, and
// whoever had seen it (his page's number, or his last seen) still gets the
// message that comes after it, and nothing again.
TEST(DeletedMessage, GoneFromTheNextPageAndNobodyMissesTheNext) {
  WindowServer ts;
  const Pieces before = MessageWindowPieces(ts.st, 0, kViewer, "");
  ASSERT_NE(Joined(before).find("both"), std::string::npos);
  ASSERT_TRUE(DeleteForumMessage(ts.st, 0, 6));
  EXPECT_EQ(ts.st.UserTable.at(kLastSeen, kViewer), "6") << "he had seen it";
  ts.st.UserTable.at(kLastSeen, kViewer) = "0";
  const Pieces after = MessageWindowPieces(ts.st, 0, kViewer, "");
  ts.st.UserTable.at(kLastSeen, kViewer) = "0";
  EXPECT_EQ(Joined(after), AssembleMessageWindow(ts.st, 0, kViewer, "")) << "the shared rows follow the store";
  EXPECT_EQ(Joined(after).find("both"), std::string::npos);

  AddForumMessage(ts.st, 0, 0, "Administrator", "next", "ADMIN", 0);
  struct Case {
    const char* reason;
    std::string lastSeen;
    double after;
  } cases[] = {
      {"his page showed the deleted one", "0", 6},
      {"he had seen the deleted one", "6", 0},
      {"his next page came after the deletion", "5", 5},
  };
  for (const Case& c : cases) {
    ts.st.UserTable.at(kLastSeen, kViewer) = c.lastSeen;
    Pieces rows;
    double newest = 0;
    EXPECT_TRUE(NewMessageRows(ts.st, 0, kViewer, "", c.after, rows, newest)) << c.reason;
    EXPECT_EQ(Joined(rows), Row("Administrator", "next")) << c.reason;
    EXPECT_EQ(newest, 7) << c.reason;
  }
}

TEST(AssembleMessageWindow, EndsTheTableAndAppendsTheParticipants) {
  WindowServer ts;
  ts.st.UserTable.at(kLastSeen, kViewer) = "6";
  const std::string window = AssembleMessageWindow(ts.st, 0, kViewer, "");
  EXPECT_EQ(window.rfind(kNoNew + "</TABLE><TABLE BORDER=1 WIDTH=575><CAPTION", 0), 0u) << window;
  EXPECT_NE(window.find("NAME=\"XXPubAaaaa\""), std::string::npos);
  EXPECT_EQ(window.find("Uniq"), std::string::npos) << "no UniqueID of anyone";
  // The closing text is 13 characters long, 5 for the row and 8 for the table.
  EXPECT_EQ(window.substr(window.size() - 13), "</TR></TABLE>");
}

// The one-pass index answers as a plain search of the body would, for
// every body and identifier below.
TEST(IgnoreBoxes, AnswersAsAPlainSearch) {
  const std::vector<std::string> bodies = {
      "",
      "UniqueID=UniqVvvv&Message=hi&PRIVATELIST=",
      "XXPubAaaaa=YES",                      // a ticked box
      "XXPubAaaaa",                          // named, at the very end
      "XXPubAaaaa=YE",                       // "=YES" cut short
      "XXPubAaaa",                           // an identifier cut short
      "XXXPubAaaaa=YES",                     // overlapping "XX"
      "XXPubAaaaa&XXPubAaaaa=YES",           // named twice, ticked the second time
      "XX=YES&xxPubBbbbb=YES&XXPubBbbbb=yes",  // an empty identifier; letter case
      "XXShort=YES&XXPubBbbbbXXPubAaaaa=YES",  // another length; codes run together
  };
  // Besides real identifiers there are awkward ones: one that starts at the third X of "XXX", an
  // empty one, one of another length and a mere prefix of the others.
  const std::vector<std::string> ids = {"PubAaaaa", "PubBbbbb", "XPubAaaa", "", "Short", "Pub"};
  for (const std::string& body : bodies) {
    // One index per body answers for each id in turn, so a lookup must not change what the next
    // one finds.
    const IgnoreBoxes boxes(body);
    for (const std::string& id : ids) {
      const bool named = body.find("XX" + id) != std::string::npos;
      // Ticked needs "=YES" right after the identifier, in capitals. "XXPubAaaaa&XXPubAaaaa=YES"
      // counts as ticked although its first occurrence is not.
      const bool ticked = body.find("XX" + id + "=YES") != std::string::npos;
      EXPECT_EQ(boxes.Names(id), named) << "body " << body << ", id " << id;
      EXPECT_EQ(boxes.Ticked(id), ticked) << "body " << body << ", id " << id;
    }
  }
}

TEST(AssembleMessageWindow, FailureGivesEmptyText) {
  WindowServer ts;
  // A forum or slot number outside the tables gives an empty text and an entry in DebugStatus, and
  // no exception reaches the caller.
  EXPECT_EQ(AssembleMessageWindow(ts.st, 101, kViewer, ""), "");
  EXPECT_EQ(AssembleMessageWindow(ts.st, 0, 10001, ""), "");
  EXPECT_EQ(ts.st.DebugStatus.rfind("Error in AssembleMessageWindow!\r\n", 0), 0u);
}

}  // namespace
}  // namespace pvx
