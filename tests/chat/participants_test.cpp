// The participants table, the recipient list and the idle time-out.
#include "chat/participants.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/datetime.h"
#include "core/initialize.h"
#include "base/text.h"
#include "support/fakes.h"
#include "support/work_dir.h"

namespace pvx {
namespace {

using test::TestServer;

// Expected markup is spelled out in these helpers and compared exactly in many tests, so a change
// to the page's HTML must be repeated here. The first row is already open at the end of this
// string, so cells and fillers follow it directly.
const std::string kTop =
    "<TABLE BORDER=1 WIDTH=575><CAPTION ALIGN=CENTER><FONT SIZE=-1><I>Forum Participants</I>"
    "</FONT></CAPTION><TR>";
const std::string kFiller = "<TD WIDTH=200><TD>";
const std::string kEnd = "</TR></TABLE>";
const std::string kEveryone = "<SELECT NAME=PRIVATELIST SIZE=1><OPTION VALUE=\"\">Everyone";

// The idle text is passed in ready formatted, because the page groups thousands ("1,234").
// Details, when given, must carry their own closing <BR>, since they sit directly before "idle:".
std::string Cell(const std::string& publicId, const std::string& name, const std::string& idle,
                 bool ticked = false, const std::string& details = "") {
  return "<TD WIDTH=200><LABEL><INPUT TYPE=\"CheckBox\" NAME=\"XX" + publicId + "\" VALUE=\"YES\"" +
         (ticked ? " CHECKED" : "") + "><FONT SIZE=1><I>Ignore User</I></FONT><BR>" + name + "</LABEL><BR>" +
         details + "idle: " + idle + " seconds</TD>";
}
// Default limit matches what a server here uses when a test leaves IdleLimit alone. The limit is
// text because a limit of 0 shows as nothing at all, not as "0".
std::string Notice(const std::string& name, const std::string& limit = "120") {
  return "<TD><STRONG>" + name + "</STRONG><BR>...has timed out<BR>(idle for more than " + limit +
         " seconds)</TD>";
}
// The value is the public identifier behind a "Q", while the ignore box in Cell puts "XX" before
// the same identifier.
std::string Option(const std::string& publicId, const std::string& name) {
  return "<OPTION VALUE=Q" + publicId + ">" + name;
}

// A server with helpers to seat visitors and read back the recipient list that
// CreateForumUsersList stores besides returning the table.
struct ListServer : TestServer {
  // A visitor in `forum` whose last request lies `idle` seconds back and
  // who logged in `stay` seconds ago.
  void Seat(int slot, const std::string& name, const std::string& forum, int idle = 0,
            int stay = 600) {
    // The "Uniq" and "Pub" prefixes differ on purpose: a test can search a page for "Uniq" to
    // prove that the private identifier did not get out. Both are derived from the slot, so two
    // visitors seated in turn in one slot get the same pair.
    st.UserTable.at(kUniqueId, slot) = "Uniq" + std::to_string(1000 + slot);
    st.UserTable.PublicId(slot) = Pub(slot);
    st.UserTable.at(kUserName, slot) = name;
    // Reckoned back from the host's clock at the time of the call, so a test that wants another
    // time must set host.now before seating. Going through seconds carries the result over
    // midnight and year ends.
    st.UserTable.at(kLastRequest, slot) = StoreDateTime(FromCivilSeconds(CivilSeconds(host.now) - idle));
    st.UserTable.at(kLoginTime, slot) = StoreDateTime(FromCivilSeconds(CivilSeconds(host.now) - stay));
    // Kept as text so that tests can store values that are no plain forum number, such as "", "-1"
    // or "01".
    st.UserTable.at(kForum, slot) = forum;
    st.UserTable.at(kLastSeen, slot) = "0";
  }
  static std::string Pub(int slot) { return "Pub" + std::to_string(10000 + slot); }
  // Returns a reference to the live entry, which a later CreateForumUsersList rewrites; copy it to
  // compare two calls.
  const std::string& List(int forum) { return st.ForumStatus.at(size_t(forum)).at(4); }
};

// After each third cell the row is closed and a new one opened at once, then fillers make up the
// last row. That gives 3 - n % 3 fillers: three for 0 cells, two for 1, three again for 3 and two
// for 4.
TEST(CreateForumUsersList, LayoutByNumberOfCells) {
  struct Case {
    const char* reason;
    int visitors;
    std::string table, list;
  } cases[] = {
      {"nobody: the caption row and three fillers", 0, kTop + kFiller + kFiller + kFiller + kEnd,
       kEveryone + "</SELECT>"},
      {"one: two fillers", 1, kTop + Cell(ListServer::Pub(1), "v1", "0") + kFiller + kFiller + kEnd,
       kEveryone + Option(ListServer::Pub(1), "v1") + "</SELECT>"},
      {"three: a full row, a new one, and three fillers", 3,
       kTop + Cell(ListServer::Pub(1), "v1", "0") + Cell(ListServer::Pub(2), "v2", "0") +
           Cell(ListServer::Pub(3), "v3", "0") + "</TR><TR>" + kFiller + kFiller + kFiller + kEnd,
       kEveryone + Option(ListServer::Pub(1), "v1") + Option(ListServer::Pub(2), "v2") +
           Option(ListServer::Pub(3), "v3") + "</SELECT>"},
      {"four: a row of three, then one cell and two fillers", 4,
       kTop + Cell(ListServer::Pub(1), "v1", "0") + Cell(ListServer::Pub(2), "v2", "0") +
           Cell(ListServer::Pub(3), "v3", "0") + "</TR><TR>" + Cell(ListServer::Pub(4), "v4", "0") +
           kFiller + kFiller + kEnd,
       kEveryone + Option(ListServer::Pub(1), "v1") + Option(ListServer::Pub(2), "v2") +
           Option(ListServer::Pub(3), "v3") + Option(ListServer::Pub(4), "v4") + "</SELECT>"},
  };
  for (const Case& c : cases) {
    ListServer ts;
    // Slots count from 1, and cells are expected in slot order.
    for (int i = 1; i <= c.visitors; ++i) ts.Seat(i, "v" + std::to_string(i), "0");
    EXPECT_EQ(CreateForumUsersList(ts.st, 0, ""), c.table) << c.reason;
    EXPECT_EQ(ts.List(0), c.list) << c.reason;
  }
}

// A visitor is listed when his stored forum equals the page's number as text, so "1" matches forum
// 1 and "01" does not.
TEST(CreateForumUsersList, WhoIsListedAndHow) {
  ListServer ts;
  ts.st.live.ForumsList = {"Main Forum", "Lounge", "Quiet", "Fourth"};
  // Raised well above Ann's 1234 seconds; otherwise she would be timed out and her grouped idle
  // time could not be seen.
  ts.st.IdleLimit = 5000;
  ts.Seat(1, "Ann", "1", 1234);
  ts.Seat(2, "Bob", "0");   // another forum
  ts.Seat(3, "Cid", "-1");  // on the forum-choice page
  ts.Seat(4, "Dee", "");    // left the chat
  ts.Seat(5, "Eve", "01");  // not the forum number as text
  ts.Seat(6, "a+b", "1");
  ts.Seat(7, "Twenty-five characters!!", "1");
  // The body ticks the ignore box of slot 6, so that cell alone is expected with CHECKED.
  const std::string table = CreateForumUsersList(ts.st, 1, "UniqueID=x&XX" + ListServer::Pub(6) + "=YES");
  EXPECT_EQ(table, kTop + Cell(ListServer::Pub(1), "Ann", "1,234") +
                       Cell(ListServer::Pub(6), "a+b", "0", /*ticked*/ true) +
                       Cell(ListServer::Pub(7), "Twenty-five characte", "0") + "</TR><TR>" +
                       kFiller + kFiller + kFiller + kEnd)
      << "idle with thousands separators; a \"+\" shown as stored; long names cut to 20";
  EXPECT_EQ(ts.List(1), kEveryone + Option(ListServer::Pub(1), "Ann") + Option(ListServer::Pub(6), "a+b") +
                            Option(ListServer::Pub(7), "Twenty-five characte") + "</SELECT>")
      << "short names unchanged in the recipient list";
  EXPECT_EQ(table.find("Uniq"), std::string::npos) << "no UniqueID in the page";
}

TEST(CreateForumUsersList, LoginDetailsUnderTheName) {
  ListServer ts;
  ts.st.live.LoginFieldsList = {"UserName", "Age", "Town"};
  // Must follow the change to LoginFieldsList, so that the user table has the extra columns, and
  // must come before Seat, since it makes new tables and would drop the visitor.
  InitializeServer(ts.st);
  ts.Seat(1, "Ann", "0");
  // Login fields after the user name lie in the columns right behind kLastSeen: Age at +1, Town at
  // +2.
  ts.st.UserTable.at(kLastSeen + 1, 1) = "33";
  ts.st.UserTable.at(kLastSeen + 2, 1) = "??";
  EXPECT_EQ(CreateForumUsersList(ts.st, 0, ""),
            kTop + Cell(ListServer::Pub(1), "Ann", "0", false, "Age:33<BR>Town:?" "?<BR>") + kFiller +
                kFiller + kEnd);
}

// The name is stored with a raw "<", unlike the "&lt;" form used elsewhere. Cutting to 20
// characters would still leave "<script" at the front, so the test passes only if the tag itself
// is dealt with, in the table and in the list.
TEST(CreateForumUsersList, NamesAreMadeSafe) {
  ListServer ts;
  ts.Seat(1, "<script>alert(1)</script>xx", "0");
  const std::string table = CreateForumUsersList(ts.st, 0, "");
  EXPECT_EQ(table.find("<script"), std::string::npos) << table;
  EXPECT_EQ(ts.List(0).find("<script"), std::string::npos) << ts.List(0);
}

// A visitor is timed out when idle is greater than the limit, not when it is equal: with 120, an
// idle time of 120 stays and 121 goes.
TEST(CreateForumUsersList, IdleLimitBoundary) {
  struct Case {
    const char* reason;
    int idleLimit, idle;
    bool timedOut;
  } cases[] = {
      {"exactly the limit is still listed", 120, 120, false},
      {"one second more times out", 120, 121, true},
      {"a limit of 0 lists only this very second", 0, 0, false},
      {"a limit of 0: one second is too many", 0, 1, true},
  };
  for (const Case& c : cases) {
    ListServer ts;
    ts.st.IdleLimit = c.idleLimit;
    ts.Seat(2, "Ann", "0", c.idle, /*stay*/ 1000);
    // Both counters start at odd non-zero values, so the checks tell an adjustment from a plain
    // overwrite.
    ts.st.CurrentVisitors = 5;
    ts.st.TotalVisitorSeconds = 7;
    const std::string table = CreateForumUsersList(ts.st, 0, "");
    if (c.timedOut) {
      // The notice takes a cell of the table like a participant does, hence two fillers.
      EXPECT_EQ(table, kTop + Notice("Ann", c.idleLimit ? std::to_string(c.idleLimit) : "") + kFiller +
                           kFiller + kEnd)
          << c.reason;
      EXPECT_EQ(ts.st.UserTable.at(kUniqueId, 2), "") << c.reason << ": slot freed";
      EXPECT_EQ(ts.st.UserTable.PublicId(2), "") << c.reason;
      EXPECT_EQ(ts.st.UserTable.at(kUserName, 2), "") << c.reason;
      EXPECT_EQ(ts.st.CurrentVisitors, 4) << c.reason;
      // The time credited is now minus login, less the limit, whatever the exact idle time: with
      // limit 120 it is 1000 - 120 = 880, so the total goes from 7 to 887.
      EXPECT_EQ(ts.st.TotalVisitorSeconds, 7 + 1000 - c.idleLimit) << c.reason;
      EXPECT_EQ(ts.List(0), kEveryone + "</SELECT>") << c.reason;
    } else {
      EXPECT_EQ(table, kTop + Cell(ListServer::Pub(2), "Ann", std::to_string(c.idle)) + kFiller + kFiller +
                           kEnd)
          << c.reason;
      EXPECT_EQ(ts.st.CurrentVisitors, 5) << c.reason;
    }
  }
}

// Idle time must come from full dates, not from the time of day. At 00:00:30 with 40 seconds idle
// the last request was at 23:59:50 the day before; at 00:01:00 on 1 March 2028 with 100 seconds it
// was at 23:59:20 on 29 February.
TEST(CreateForumUsersList, IdleTimeAcrossMidnightAndTheYear) {
  struct Case {
    DateTime now;
    int idle;
  } cases[] = {
      {{2026, 12, 21, 0, 0, 30}, 40},      // the last request was yesterday
      {{2027, 1, 1, 0, 0, 5}, 119},        // ... and last year
      {{2026, 12, 20, 23, 59, 59}, 3599},  // the same day
      {{2028, 3, 1, 0, 1, 0}, 100},        // after a leap day
  };
  for (const Case& c : cases) {
    ListServer ts;
    ts.host.now = c.now;
    ts.Seat(1, "Ann", "0", c.idle);
    // High enough that the longest case, 3599 seconds, is still listed rather than timed out.
    ts.st.IdleLimit = 3600;
    EXPECT_EQ(CreateForumUsersList(ts.st, 0, ""),
              kTop + Cell(ListServer::Pub(1), "Ann", GroupedInteger(c.idle)) + kFiller + kFiller + kEnd)
        << c.idle;
  }
}

// The first call comes at 100 seconds, under the limit of 120, so nobody is removed. The second
// comes at 121 seconds for the first three and 21 for Dee. Notices and cells share one sequence in
// slot order, so three notices fill the first row and Dee opens the second.
TEST(CreateForumUsersList, TimesOutVisitorsOfEveryForumAsTheClockMoves) {
  ListServer ts;
  ts.st.live.ForumsList = {"Main Forum", "Lounge"};
  ts.Seat(1, "Ann", "1");
  ts.Seat(2, "Bob", "-1");
  ts.Seat(3, "Cid", "");
  ts.Seat(4, "Dee", "0");
  ts.host.Advance(100);
  ts.st.UserTable.at(kLastRequest, 4) = StoreDateTime(ts.host.now);  // Dee keeps talking
  EXPECT_EQ(CreateForumUsersList(ts.st, 0, ""),
            kTop + Cell(ListServer::Pub(4), "Dee", "0") + kFiller + kFiller + kEnd);
  ts.host.Advance(21);
  EXPECT_EQ(CreateForumUsersList(ts.st, 0, ""),
            kTop + Notice("Ann") + Notice("Bob") + Notice("Cid") + "</TR><TR>" +
                Cell(ListServer::Pub(4), "Dee", "21") + kFiller + kFiller + kEnd)
      << "anyone idle too long, in any forum or none, is noticed on whatever page is built";
  for (int slot : {1, 2, 3}) EXPECT_EQ(ts.st.UserTable.at(kUniqueId, slot), "");
}

// Every slot that holds a visitor is examined, whatever the forums'
// capacities: an idle visitor there is timed out, a participant listed.
TEST(CreateForumUsersList, EverySlotIsExamined) {
  struct Case {
    const char* reason;
    std::vector<int> capacities;  // ForumMax of forums 0.. (the rest stay 20)
    int forums;
    int slot;
  } cases[] = {
      {"one forum: a slot within its capacity and the next entry's", {}, 1, 40},
      {"a slot past the sum of the capacities", {}, 1, 41},
      {"a forum of two places, a visitor in slot 23", {2}, 1, 23},
      {"the last slot of the user table", {30000, 30000}, 1, 10000},
      {"101 forums: no entry after the last, no failure", {}, 101, 2020},
  };
  for (const Case& c : cases) {
    ListServer ts;
    ts.st.live.ForumsList.assign(size_t(c.forums), "f");
    // Capacities are changed on the running server without initializing it again, so the user
    // table keeps its size and only the forum limits differ.
    for (size_t f = 0; f < c.capacities.size(); ++f) ts.st.ForumMax[f] = c.capacities[f];
    ts.Seat(c.slot, "Ann", "0", /*idle*/ 500);
    const std::string table = CreateForumUsersList(ts.st, 0, "");
    EXPECT_NE(table.find(Notice("Ann")), std::string::npos) << c.reason;
    EXPECT_EQ(ts.st.UserTable.at(kUniqueId, c.slot), "") << c.reason;
    // An empty DebugStatus shows that no error was recorded; a failure inside the function is
    // reported there and not thrown to the caller.
    EXPECT_EQ(ts.st.DebugStatus, "") << c.reason;
    // The slot just freed is used again with no idle time, so the same position is now checked for
    // listing as well as for timing out.
    ts.Seat(c.slot, "Bob", "0");
    EXPECT_NE(CreateForumUsersList(ts.st, 0, "").find("<BR>Bob</LABEL><BR>"), std::string::npos) << c.reason;
    EXPECT_NE(ts.List(0).find(">Bob"), std::string::npos) << c.reason;
  }
}

// A record whose times are missing is neither listed nor timed out. Slot 2 has only its
// identifier, as when a login has claimed it but not filled it in; freeing it would take the slot
// from that login.
TEST(CreateForumUsersList, PassesOverALoginWaitingAtItsYield) {
  ListServer ts;
  ts.Seat(1, "Ann", "0");
  ts.st.UserTable.at(kUniqueId, 2) = "Claimed1";  // times not yet written
  ts.Seat(4, "Bob", "0");
  // Bob is complete apart from this and sits in the page's forum, so the empty login time alone
  // must keep him off the list.
  ts.st.UserTable.at(kLoginTime, 4) = "";  // a half-written record
  EXPECT_EQ(CreateForumUsersList(ts.st, 0, ""),
            kTop + Cell(ListServer::Pub(1), "Ann", "0") + kFiller + kFiller + kEnd);
  EXPECT_EQ(ts.st.UserTable.at(kUniqueId, 2), "Claimed1") << "left alone";
  EXPECT_EQ(ts.st.DebugStatus, "");
}

TEST(CreateForumUsersList, YieldsOncePerListedParticipantAndChecksAgain) {
  ListServer ts;
  ts.Seat(1, "Ann", "0");
  ts.Seat(2, "Bob", "0");
  ts.Seat(3, "Cid", "0");
  int yields = 0;
  // The hook runs inside CreateForumUsersList, so it changes the tables halfway through the walk
  // over the slots, as another request could.
  ts.host.onLetEventsRun = [&] {
    ++yields;
    if (yields == 1) {
      // While Ann's cell is built, Ann times out elsewhere and a new login
      // takes her slot; Bob leaves the chat.
      ts.st.UserTable.Free(1);
      ts.Seat(1, "Zed", "0");
      // Seat derives identifiers from the slot, so Zed would otherwise carry Ann's. With new ones
      // he is a different visitor, and the check after the yield must drop the cell begun for Ann
      // without listing Zed in her place.
      ts.st.UserTable.at(kUniqueId, 1) = "UniqZzzz";
      ts.st.UserTable.PublicId(1) = "PubNewer";
      // Slot 2 has not been reached yet, so Bob must be judged by his forum at that later moment.
      ts.st.UserTable.at(kForum, 2) = "";
    }
  };
  const std::string table = CreateForumUsersList(ts.st, 0, "");
  EXPECT_EQ(table, kTop + Cell(ListServer::Pub(3), "Cid", "0") + kFiller + kFiller + kEnd);
  EXPECT_EQ(ts.List(0), kEveryone + Option(ListServer::Pub(3), "Cid") + "</SELECT>");
}

// Names are stored as they are shown (a typed "<" as "&lt;"); a long one
// is cut before a reference rather than through it, and the filter's line
// ends show as line breaks.
TEST(CreateForumUsersList, NamesShowAsTyped) {
  // The cut counts stored characters, with "&lt;" as four. In "Seventeen chars ab&lt;cd" the
  // reference covers characters 19 to 22 and crosses the limit of 20, so the name ends after 18.
  // "&nbsp" without its semicolon is no reference, so its "&" stays as character 20.
  struct Case {
    const char* reason;
    std::string stored, shown;
  } cases[] = {
      {"a reference ending at the cut stays whole", "Mallory&lt;img src=x onerror=alert(1)&gt;",
       "Mallory&lt;img src=x"},
      {"a reference across the cut goes", "Seventeen chars ab&lt;cd", "Seventeen chars ab"},
      {"an ampersand without reference is cut as it comes", "Nineteen characters&nbsp", "Nineteen characters&"},
      {"line ends of the filter", "Bob\x1D\x1ASmith", "Bob<BR>Smith"},
      {"other control characters", "Bob\x19" "Brown", "Bob Brown"},
  };
  // The last name is written as two literals because "B" is a hex digit and would otherwise be
  // read as part of the \x19 escape.
  for (const Case& c : cases) {
    ListServer ts;
    ts.Seat(1, c.stored, "0");
    const std::string table = CreateForumUsersList(ts.st, 0, "");
    EXPECT_EQ(table, kTop + Cell(ListServer::Pub(1), c.shown, "0") + kFiller + kFiller + kEnd) << c.reason;
    EXPECT_EQ(ts.List(0), kEveryone + Option(ListServer::Pub(1), c.shown) + "</SELECT>") << c.reason;
  }
}

// Names are worked out once per slot and name; the page, and the points
// where events run, are the same as when they were worked out afresh.
TEST(CreateForumUsersList, ANameShownBeforeGivesTheSamePageAndYields) {
  ListServer ts;
  const std::string longName = "Bartholomew%20the%20Magnificent<b>";
  ts.Seat(1, "Ann", "0");
  ts.Seat(2, longName, "0");
  ts.Seat(3, "50%4", "0");  // a stored "%" is never decoded again
  int yields = 0;
  ts.host.onLetEventsRun = [&] { ++yields; };
  const std::string first = CreateForumUsersList(ts.st, 0, "");
  const std::string firstList = ts.List(0);
  // Reads the count and sets it back to zero, so the second page's yields are counted on their
  // own. A remembered name must not save a yield, since other requests depend on those points.
  const int firstYields = std::exchange(yields, 0);
  const std::string firstDebug = std::exchange(ts.st.DebugStatus, "");
  EXPECT_EQ(CreateForumUsersList(ts.st, 0, ""), first);
  EXPECT_EQ(ts.List(0), firstList);
  EXPECT_EQ(yields, firstYields);
  EXPECT_EQ(firstDebug, "");
  EXPECT_NE(first.find("<BR>50%4</LABEL><BR>"), std::string::npos) << first;

  // Another visitor in the same slot is shown by his own name.
  ts.st.UserTable.Free(1);
  // Zoe gets the same slot and identifiers as Ann, so only the name differs; a remembered name
  // found by slot or identifier alone would still show Ann.
  ts.Seat(1, "Zoe", "0");
  EXPECT_NE(CreateForumUsersList(ts.st, 0, "").find(Cell(ListServer::Pub(1), "Zoe", "0")), std::string::npos);
  EXPECT_NE(ts.List(0).find(Option(ListServer::Pub(1), "Zoe")), std::string::npos) << ts.List(0);
}

TEST(CreateForumUsersList, RestartDuringTheYieldEndsTheList) {
  ListServer ts;
  ts.Seat(1, "Ann", "0");
  // A marker in the old tables: finding "" afterwards proves both that the tables were replaced
  // and that the interrupted call wrote nothing into the new ones.
  ts.st.ForumStatus[0][4] = "before";
  ts.host.onLetEventsRun = [&] { InitializeServer(ts.st); };
  EXPECT_EQ(CreateForumUsersList(ts.st, 0, ""), "");
  EXPECT_EQ(ts.List(0), "") << "the new tables are not written with the old list";
}

TEST(CreateForumUsersList, FailureKeepsTheOldList) {
  ListServer ts;
  ts.Seat(1, "Ann", "0", 500);
  // Forum 101 is one past the highest number used above, where 101 forums run from 0 to 100. The
  // idle visitor is handled before the call fails, so his slot is already free when "" is
  // returned.
  EXPECT_EQ(CreateForumUsersList(ts.st, 101, ""), "");
  EXPECT_EQ(ts.st.UserTable.at(kUniqueId, 1), "") << "slots already freed stay free";
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  // The error text between the prefix and the part checked next is left open.
  EXPECT_EQ(ts.st.DebugStatus.rfind("Error in CreateForumUsersList! -Error=", 0), 0u);
  EXPECT_NE(ts.st.DebugStatus.find("\r\ne=10Name=\r\n-------------------\r\n"), std::string::npos)
      << ts.st.DebugStatus;
}

// Runs in a fresh temporary directory: the users log is written there.
TEST(CreateForumUsersList, LogsTimeOutsUnlessNoLogs) {
  const test::ScopedWorkDir dir;
  for (int option : {2, 1, 0}) {
    ListServer ts;
    ts.st.live.LogOption = LogChoice(option);
    ts.Seat(1, "Ann", "1", 130);
    // All three rounds share one directory, so the log must go first; otherwise the line written
    // for option 1 would satisfy the check for option 0.
    dir.Remove("PalaverixUsers.LOG");
    CreateForumUsersList(ts.st, 0, "");
    EXPECT_EQ(ts.st.UserTable.at(kUniqueId, 1), "") << option;
    const std::string log = dir.Read("PalaverixUsers.LOG");
    if (option == 2) {
      EXPECT_EQ(log, "") << "No Logs";
    } else {
      EXPECT_NE(log.find("\"LOGOFF\",\" 1\",\"Ann\",\"10\""), std::string::npos)
          << "logged under his own forum, not this page's, from the intact record: " << log;
    }
  }
}

}  // namespace
}  // namespace pvx
