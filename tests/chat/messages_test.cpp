// Storing messages into a forum's history and finding private recipients.
#include "chat/messages.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/initialize.h"
#include "support/fakes.h"

namespace pvx {
namespace {

using test::TestServer;

// The members stand in the order in which History reads message fields 2 to 6, so a test can write
// an expected message as a plain brace list. The defaulted comparison covers all five members, and
// a wrong sender id or recipient fails a check just as a wrong text does.
struct Stored {
  std::string seq, sender, text, senderId, recipients;
  bool operator==(const Stored&) const = default;
};

// GoogleTest prints a failed comparison through this operator. It is found by argument-dependent
// lookup, so it has to stay in the same namespace as Stored; elsewhere the failure would show raw
// bytes.
std::ostream& operator<<(std::ostream& os, const Stored& s) {
  return os << "{" << s.seq << "," << s.sender << "," << s.text << "," << s.senderId << ","
            << s.recipients << "}";
}

// A server whose history holds `slots` messages per forum.
struct MessageServer : TestServer {
  // MaxMessages must be set before InitializeServer, which sizes the message table from it; a
  // later change moves only the limit, not the table. ShowHostName is cleared after that call, so
  // a test starts with bare sender names whatever the start-up leaves there.
  explicit MessageServer(int slots = 3, std::vector<std::string> loginFields = {"UserName"}) {
    st.MaxMessages = slots;
    st.live.LoginFieldsList = std::move(loginFields);
    InitializeServer(st);
    st.live.ShowHostName = CheckState::kUnchecked;
  }
  // Writes the user table directly, without a login. The name follows from the slot, so slot 2 is
  // "name2", and the DeleteMessagesOf test relies on that. This overload hides the four-argument
  // Seat of TestServer.
  void Seat(int slot, const std::string& uniqueId, const std::string& publicId) {
    st.UserTable.at(kUniqueId, slot) = uniqueId;
    st.UserTable.PublicId(slot) = publicId;
    st.UserTable.at(kUserName, slot) = "name" + std::to_string(slot);
  }
  std::vector<Stored> History(int forum) {
    std::vector<Stored> h;
    // The count is kept as text. std::stoi throws on an empty or non-numeric one, so a damaged
    // count fails the test instead of passing for an empty history. Messages occupy slots 1 to
    // count, oldest first.
    const int count = std::stoi(st.ForumMessages.Count(forum));
    for (int k = 1; k <= count; ++k) {
      auto f = [&](int field) { return st.ForumMessages.at(field, k, forum); };
      h.push_back({f(2), f(3), f(4), f(5), f(6)});
    }
    return h;
  }
  // Posts through socket 1 as user 0 with no recipients, which is why the expected rows have an
  // empty sender id and an empty recipient list.
  void Post(int forum, const std::string& text) { AddForumMessage(st, 1, forum, "Bob", text, "", 0); }
};

// A fresh forum already holds this message in slot 1 under number 1, so the first message a test
// posts gets number 2 and the nth gets n + 1.
const Stored kWelcome{"1", "Administrator", "Welcome!", "", ""};

TEST(AddForumMessage, HistoryGrowsThenShiftsOldestOut) {
  MessageServer ts(3);
  ts.Post(2, "a");
  EXPECT_EQ(ts.History(2), (std::vector<Stored>{kWelcome, {"2", "Bob", "a", "", ""}}))
      << "the first message goes to slot 2, count 2";
  // With three slots, "b" fills the last one as number 3. "c" then finds the forum full: the
  // others move down a slot, the welcome falls out, and "c" takes slot 3 as number 4. Numbers stay
  // with their messages; only the slots change.
  ts.Post(2, "b");
  ts.Post(2, "c");
  EXPECT_EQ(ts.History(2), (std::vector<Stored>{{"2", "Bob", "a", "", ""},
                                                {"3", "Bob", "b", "", ""},
                                                {"4", "Bob", "c", "", ""}}))
      << "full: the welcome message is dropped, the count stays at the limit";
  EXPECT_EQ(ts.History(1), std::vector<Stored>{kWelcome}) << "other forums untouched";
  // AddForumMessage notes a failure in DebugStatus rather than throwing it to the caller, so an
  // error on the way would otherwise go unnoticed here.
  EXPECT_EQ(ts.st.DebugStatus, "");
}

// The longest history the settings accept costs memory only for the
// messages stored: a forum's slots are made as they fill, reading a slot
// not made yet makes nothing, and the history reads as a table made whole
// would, through growing, the last slot and the shift.
TEST(AddForumMessage, ALongHistoryIsMadeAsItFills) {
  constexpr int kLongest = 32767;
  MessageServer ts(kLongest);
  const MessageTable& m = ts.st.ForumMessages;
  ASSERT_EQ(m.Slots(), kLongest);
  // Slots gives the size the table allows and MadeSlots what is really held. The loop includes
  // Forums() itself because forum numbers start at 0. The bound of 8 leaves room for a small first
  // allocation without fixing its exact size.
  for (int f = 0; f <= m.Forums(); ++f) ASSERT_LE(m.MadeSlots(f), 8) << "forum " << f << " holds its welcome only";
  EXPECT_EQ(m.at(kMessageText, kLongest, 3), "") << "a slot not made reads as empty";
  EXPECT_LE(m.MadeSlots(3), 8) << "and reading it makes nothing";
  EXPECT_THROW(m.at(kMessageText, kLongest + 1, 3), std::out_of_range);

  MessageServer small(40);
  for (int n = 1; n <= 100; ++n) {
    ts.Post(5, "m" + std::to_string(n));
    // The constructor has already made this table with 40 slots, so raising the setting leaves the
    // table as the lower of the two limits.
    small.st.MaxMessages = kLongest;  // the limit is the table's, as in the long one below 40
    small.Post(5, "m" + std::to_string(n));
    // The welcome takes a slot too: after 39 posts the small table is exactly full, and post 40
    // drops the welcome. From there on the two histories differ by design, so they are compared
    // only below 40.
    if (n < 40) {
      ASSERT_EQ(ts.History(5), small.History(5)) << "after message " << n;
    }
  }
  EXPECT_EQ(ts.History(5).size(), 101u);
  EXPECT_EQ(ts.History(5).back(), (Stored{"101", "Bob", "m100", "", ""}));
  // 101 messages plus slot 0 make 102 slots in use, and doubling can overshoot that by no more
  // than a factor of two.
  EXPECT_LE(m.MadeSlots(5), 2 * 102) << "made by doubling, not whole";
  EXPECT_EQ(small.History(5).size(), 40u) << "the small table shifted";
  EXPECT_EQ(small.History(5).front().text, "m61");

  // Filled to the last slot it shifts as a whole table does.
  MessageServer edge(20);
  for (int n = 1; n <= 45; ++n) edge.Post(1, "e" + std::to_string(n));
  // Twenty message slots and slot 0 make 21, so a doubling that would go further has to be cut at
  // the table's end. Of the 45 posts the last twenty remain, e26 to e45.
  EXPECT_EQ(edge.st.ForumMessages.MadeSlots(1), 21) << "never past the table";
  ASSERT_EQ(edge.History(1).size(), 20u);
  EXPECT_EQ(edge.History(1).front().text, "e26");
  EXPECT_EQ(edge.History(1).back().text, "e45");
  EXPECT_EQ(ts.st.DebugStatus, "");
}

TEST(AddForumMessage, LimitFollowsTheBoxButNeverPassesTheTable) {
  MessageServer ts(3);
  ts.st.MaxMessages = 10;  // raised in the window without a restart
  // The welcome and three posts are four messages for three slots, so the welcome goes and "c" is
  // number 4, although the setting would allow ten.
  for (const char* t : {"a", "b", "c"}) ts.Post(0, t);
  ASSERT_EQ(ts.History(0).size(), 3u) << "the table holds three";
  EXPECT_EQ(ts.History(0).back().seq, "4");

  ts.st.MaxMessages = 2;  // lowered: the count above the limit remains and shifts
  // Three messages are stored and the limit is now 2. The surplus is not trimmed: one message
  // leaves for the one that comes, giving b, c, d.
  ts.Post(0, "d");
  const std::vector<Stored> h = ts.History(0);
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h.front().text, "b");
  EXPECT_EQ(h.back().text, "d");
}

TEST(AddForumMessage, SequenceNumbersWrapAfterTheLast) {
  struct Case {
    const char* reason;
    std::string newest, next;
  } cases[] = {
      {"one below the last", "999999998", "999999999"},
      {"after the last comes 1", "999999999", "1"},
      {"read leniently", " 41", "42"},
  };
  for (const Case& c : cases) {
    MessageServer ts(3);
    // Overwrites the number of the welcome, the newest message of a fresh forum, because the next
    // number is worked out from the newest one. After 999999999 comes 1 and not 0, which
    // DeleteForumMessage treats as no message.
    ts.st.ForumMessages.at(kSequence, 1, 0) = c.newest;
    ts.Post(0, "x");
    EXPECT_EQ(ts.History(0).back().seq, c.next) << c.reason;
  }
}

TEST(AddForumMessage, SenderTextAndSenderId) {
  // The tail of a decorated sender: it closes the tags opened before the login details and adds
  // the socket's remote address. A socket index out of range leaves the parentheses empty.
  const std::string host = "</FONT></STRONG><br><Font Size=-2>(10.0.0.7)</font>";
  struct Case {
    const char* reason;
    int showHost, index, user;
    std::string xPrivate, sender, senderId;
  } cases[] = {
      {"ShowHostName unchecked: the bare name", 0, 2, 5, "", "Bob", "Pub5pub5"},
      {"with login details and the host", 1, 2, 5, "QPub6pub6",
       "<STRONG>Bob<BR><FONT SIZE=1>Age:33<BR>Town:Ulm<BR>" + host, "Pub5pub5"},
      {"the operator: bare name, no sender id", 1, 0, 0, "ADMIN", "Bob", ""},
      {"a socket index that names no socket has no host", 1, 99, 5, "",
       "<STRONG>Bob<BR><FONT SIZE=1>Age:33<BR>Town:Ulm<BR></FONT></STRONG><br><Font Size=-2>()</font>",
       "Pub5pub5"},
  };
  for (const Case& c : cases) {
    MessageServer ts(3, {"UserName", "Age", "Town"});
    ts.sockets.elements.at(2).remote = "10.0.0.7";
    ts.Seat(5, "Uniq5uq5", "Pub5pub5");
    // Login columns are counted as in LoginFieldsList, where UserName is 0, so 1 is Age and 2 is
    // Town. The sender text lists these two as name:value and leaves UserName out, since the name
    // already stands in front.
    ts.st.UserTable.at(LoginFieldColumn(1), 5) = "33";
    ts.st.UserTable.at(LoginFieldColumn(2), 5) = "Ulm";
    ts.st.live.ShowHostName = CheckState(c.showHost);
    AddForumMessage(ts.st, c.index, 0, "Bob", "hi", c.xPrivate, c.user);
    const Stored got = ts.History(0).back();
    EXPECT_EQ(got, (Stored{"2", c.sender, "hi", c.senderId, c.xPrivate})) << c.reason;
  }
}

TEST(AddForumMessage, ShowHostNameWithoutLoginFields) {
  MessageServer ts(3);
  ts.st.live.ShowHostName = CheckState::kChecked;
  ts.Seat(1, "Uniq1uq1", "Pub1pub1");
  AddForumMessage(ts.st, 1, 0, "Bob", "hi", "", 1);
  EXPECT_EQ(ts.History(0).back().sender,
            "<STRONG>Bob<BR><FONT SIZE=1></FONT></STRONG><br><Font Size=-2>(127.0.0.1)</font>");
}

TEST(AddForumMessage, FailureStoresNothing) {
  // Forums run from 0 to 100, so these are the nearest numbers outside on either side. Forums 0
  // and 100 are read afterwards because an index clamped into range would have written there.
  for (int forum : {-1, 101}) {
    MessageServer ts(3);
    AddForumMessage(ts.st, 0, forum, "Administrator", "hello", "ADMIN", 0);
    EXPECT_EQ(ts.History(0), std::vector<Stored>{kWelcome});
    EXPECT_EQ(ts.History(100), std::vector<Stored>{kWelcome});
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // the error heading; whatever follows it is left open.
    EXPECT_EQ(ts.st.DebugStatus.rfind("Error in AddForumMessage! \r\n-----Error=", 0), 0u)
        << ts.st.DebugStatus;
  }
}

TEST(FindPrivateCodes, Table) {
  struct Case {
    const char* reason;
    std::string body, codes;
  } cases[] = {
      {"no code: to everyone", "UniqueID=Uniq2uq2&Message=hi&PRIVATELIST=", ""},
      {"the chosen recipient", "UniqueID=Uniq2uq2&Message=hi&PRIVATELIST=QPub7pub7", "QPub7pub7"},
      {"two codes come in slot order, whatever the body's order", "QPub7pub7 QPub2pub2",
       "QPub2pub2QPub7pub7"},
      {"a code typed into the message counts too", "Message=see QPub3pub3&PRIVATELIST=",
       "QPub3pub3"},
      {"a code found twice is given once", "QPub3pub3QPub3pub3", "QPub3pub3"},
      {"Q's run together", "QQQPub3pub3", "QPub3pub3"},
      {"a code cut short by the end of the body", "QPub3pub", ""},
      {"case matters", "qPub3pub3 QPUB3PUB3", ""},
      {"a UniqueID addresses nobody", "QUniq3uq3", ""},
      {"a freed visitor has no code", "QPub4pub4", ""},
      {"an identifier of another length is still found", "PRIVATELIST=QShort", "QShort"},
      {"the last slot of the table counts too", "QPubLastp", "QPubLastp"},
  };
  // A code is "Q" followed by the public id of an occupied slot, and the codes found are joined
  // without a separator. Seating 2, 3 and 7 with ids of one pattern lets a row tell slot order
  // from body order.
  for (const Case& c : cases) {
    MessageServer ts;
    ts.Seat(2, "Uniq2uq2", "Pub2pub2");
    ts.Seat(3, "Uniq3uq3", "Pub3pub3");
    ts.Seat(5, "Uniq5uq5", "Short");
    ts.Seat(7, "Uniq7uq7", "Pub7pub7");
    ts.Seat(4, "Uniq4uq4", "Pub4pub4");
    ts.st.UserTable.Free(4);
    // Free has cleared the id, so it is put back: the row then passes only if the free slot itself
    // is skipped, not merely because there is no id to match.
    ts.st.UserTable.PublicId(4) = "Pub4pub4";  // a stale identifier on a free slot
    ts.Seat(ts.st.UserSlotCount, "UniqLast", "PubLastp");
    EXPECT_EQ(FindPrivateCodes(ts.st, c.body), c.codes) << c.reason;
  }
}

// Deleting takes one message out by its number; the others keep theirs
// and their order, and a deleted newest number is never given again.
TEST(DeleteForumMessage, TakesOneOutAndKeepsTheNumbers) {
  // Three posts into three slots have already pushed the welcome out, so forum 2 holds exactly
  // these, numbered 2, 3 and 4.
  const Stored a{"2", "Bob", "a", "", ""}, b{"3", "Bob", "b", "", ""}, c{"4", "Bob", "c", "", ""};
  struct Case {
    const char* reason;
    int forum;
    int64_t number;
    bool deleted;
    std::vector<Stored> left;
    std::string next;  // the number of the message posted afterwards
  } cases[] = {
      {"the oldest", 2, 2, true, {b, c}, "5"},
      {"one in the middle", 2, 3, true, {a, c}, "5"},
      {"the newest: its number is not given again", 2, 4, true, {a, b}, "5"},
      {"no such number", 2, 7, false, {a, b, c}, "5"},
      {"the number 0 is no message", 2, 0, false, {a, b, c}, "5"},
      {"another forum's message", 1, 3, false, {a, b, c}, "5"},
      {"no such forum", 99, 3, false, {a, b, c}, "5"},
  };
  for (const Case& k : cases) {
    MessageServer ts(3);
    ts.Post(2, "a");
    ts.Post(2, "b");
    ts.Post(2, "c");
    DeletedMessage d;
    EXPECT_EQ(DeleteForumMessage(ts.st, k.forum, k.number, &d), k.deleted) << k.reason;
    EXPECT_EQ(ts.History(2), k.left) << k.reason;
    if (k.deleted) {
      EXPECT_EQ(d.sender, "Bob") << k.reason;
      // The texts run a, b, c from number 2 on, so number 3 gives 'a' + 3 - 2, which is "b".
      EXPECT_EQ(d.text, std::string(1, char('a' + k.number - 2))) << k.reason;
    }
    ts.Post(2, "d");
    // The next number is 5 in each row, whether the post fills a freed slot or shifts a full
    // table. Taking the number from the newest message left would give 4 again once number 4 was
    // deleted.
    EXPECT_EQ(ts.History(2).back(), (Stored{k.next, "Bob", "d", "", ""})) << k.reason;
    EXPECT_EQ(ts.History(1), std::vector<Stored>{kWelcome}) << k.reason;
  }
}

// A forum emptied by deletions reads its last number where a page looks
// for the newest, and goes on from it.
TEST(DeleteForumMessage, AnEmptiedForumGoesOnFromItsLastNumber) {
  MessageServer ts(3);
  ts.Post(0, "a");
  ASSERT_TRUE(DeleteForumMessage(ts.st, 0, 1));
  ASSERT_TRUE(DeleteForumMessage(ts.st, 0, 2));
  EXPECT_FALSE(DeleteForumMessage(ts.st, 0, 2)) << "deleted once";
  EXPECT_EQ(ts.st.ForumMessages.Count(0), "0");
  // The newest message is looked up at the slot equal to the count. With a count of 0 that is slot
  // 0, which must therefore hold the last number given, 2; the next post reads it there and
  // becomes 3.
  EXPECT_EQ(ts.st.ForumMessages.at(kSequence, 0, 0), "2") << "what a page records as seen";
  ts.Post(0, "b");
  EXPECT_EQ(ts.History(0), (std::vector<Stored>{{"3", "Bob", "b", "", ""}}));
  ts.Post(0, "c");
  EXPECT_EQ(ts.History(0).back().seq, "4");
  EXPECT_EQ(ts.st.DebugStatus, "");
}

// Every message of every session of that name, in every forum; nobody
// else's, nor the operator's.
TEST(DeleteMessagesOf, TakesEverySessionsMessagesOfThatName) {
  MessageServer ts(5);
  ts.Seat(1, "Uniq1uq1", "Pub1pub1");
  ts.Seat(2, "Uniq2uq2", "Pub2pub2");
  ts.Seat(3, "Uniq3uq3", "Pub3pub3");
  ts.st.UserTable.at(kUserName, 3) = "name1";  // a second session of name1
  AddForumMessage(ts.st, 1, 0, "name1", "one", "", 1);
  AddForumMessage(ts.st, 1, 0, "name2", "two", "", 2);
  AddForumMessage(ts.st, 1, 1, "name1", "three", "QPub2pub2", 3);
  AddForumMessage(ts.st, 0, 1, "Administrator", "four", "ADMIN", 0);
  // name1 has written under two public ids, from slot 1 in forum 0 and from slot 3 in forum 1, and
  // both messages must go. The result comes in forum order. The operator's message carries no
  // sender id and stays, as does name2's.
  const std::vector<DeletedMessage> taken = DeleteMessagesOf(ts.st, "name1");
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].text, "one");
  EXPECT_EQ(taken[0].forum, 0);
  EXPECT_EQ(taken[1].text, "three");
  EXPECT_EQ(taken[1].forum, 1);
  EXPECT_EQ(ts.History(0), (std::vector<Stored>{kWelcome, {"3", "name2", "two", "Pub2pub2", ""}}));
  EXPECT_EQ(ts.History(1), (std::vector<Stored>{kWelcome, {"3", "Administrator", "four", "", "ADMIN"}}));
  EXPECT_TRUE(DeleteMessagesOf(ts.st, "nobody").empty());
  EXPECT_TRUE(DeleteMessagesOf(ts.st, "name1").empty()) << "nothing left of him";
}

}  // namespace
}  // namespace pvx
