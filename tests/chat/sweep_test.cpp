#include "chat/sweep.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/initialize.h"
#include "support/fakes.h"

namespace pvx {
namespace {

using test::TestServer;

const std::string kTop =
    "<TABLE BORDER=1 WIDTH=400><TR><TD COLSPAN=2><CENTER>User List</CENTER></TD></TR>"
    "<TR><TD WIDTH=200></TD><TD WIDTH=200></TD></TR>";

std::string ForumRow(const std::string& forum, const std::vector<std::string>& names) {
  std::string row = "<TR><TD>" + forum + "</TD><TD><TABLE BORDER=0 WIDTH=100%>";
  for (const std::string& n : names) row += "<TR><TD>" + n + "</TD></TR>";
  return row + "</TABLE></TD></TR>";
}

// Three forums; visitors are seated by writing their slots directly.
struct SweepServer : TestServer {
  SweepServer() { st.live.ForumsList = {"Main Forum", "Lounge", "Quiet"}; }
  void Seat(int slot, const std::string& name, const std::string& forum) {
    st.UserTable.at(kUniqueId, slot) = "ID" + std::to_string(10000 + slot);
    st.UserTable.at(kUserName, slot) = name;
    st.UserTable.at(kForum, slot) = forum;
  }
  const std::string& Count(int f) { return st.ForumStatus.at(size_t(f)).at(0); }
  const std::string& Peak(int f) { return st.ForumStatus.at(size_t(f)).at(2); }
};

TEST(IndexCountTimerTest, CountsAndListsOnlyVisitorsInsideListedForums) {
  SweepServer ts;
  ts.Seat(7, "Ann", "1");
  ts.Seat(2, "Bob", "0");
  ts.Seat(3, "Cid", "1");
  ts.Seat(4, "Dee", "-1");  // on the forum-choice page or between forums
  ts.Seat(5, "Eve", "");    // left the chat, slot still in use
  ts.Seat(6, "Fay", "3");   // a forum the list no longer has
  ts.st.CurrentVisitors = 42;  // running value, replaced by the recount
  IndexCountTimer(ts.st);

  EXPECT_EQ(ts.Count(0), "1");
  EXPECT_EQ(ts.Count(1), "2");
  EXPECT_EQ(ts.Count(2), "0");
  EXPECT_EQ(ts.Count(3), "0") << "not in the list: untouched";
  EXPECT_EQ(ts.st.CurrentVisitors, 3);
  // Rows in slot order, an empty inner table for a forum without anyone.
  EXPECT_EQ(ts.st.UserListTable, kTop + ForumRow("Main Forum", {"Bob"}) +
                                     ForumRow("Lounge", {"Cid", "Ann"}) +
                                     ForumRow("Quiet", {}) + "</TABLE>");
  EXPECT_EQ(ts.st.DebugStatus, "");
}

TEST(IndexCountTimerTest, PeaksNeverFall) {
  SweepServer ts;
  ts.st.ForumStatus.at(2).at(kPeakParticipants) = "5";  // a peak from earlier
  ts.Seat(1, "Ann", "1");
  ts.Seat(2, "Bob", "1");
  ts.Seat(3, "Cid", "2");
  IndexCountTimer(ts.st);
  EXPECT_EQ(ts.Peak(1), "2") << "a count above the peak becomes the peak";
  EXPECT_EQ(ts.Peak(2), "5") << "a count below the peak leaves it";

  ts.st.UserTable.Free(1);
  ts.st.UserTable.at(kForum, 2) = "";  // left the chat
  IndexCountTimer(ts.st);
  EXPECT_EQ(ts.Count(1), "0");
  EXPECT_EQ(ts.Peak(1), "2");
}

TEST(IndexCountTimerTest, ListsNamesFiltered) {
  struct Case {
    const char* name;
    const char* listed;
    const char* why;
  };
  const Case cases[] = {
      {"<B>Bob</B>", "Bob", "tags are removed"},
      {"Ann+Lee", "Ann+Lee", "a stored name was decoded at login, never again"},
      {"50%", "50%", "a typed percent sign stays"},
      {"N%41", "N%41", "and so does a typed escape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SweepServer ts;
    ts.Seat(1, c.name, "0");
    IndexCountTimer(ts.st);
    EXPECT_EQ(ts.st.UserListTable, kTop + ForumRow("Main Forum", {c.listed}) +
                                       ForumRow("Lounge", {}) + ForumRow("Quiet", {}) +
                                       "</TABLE>");
  }
}

TEST(IndexCountTimerTest, TwoSweepsWithoutChangeGiveTheSameUserList) {
  SweepServer ts;
  ts.Seat(1, "Ann", "0");
  ts.Seat(9, "Bob", "2");
  IndexCountTimer(ts.st);
  const std::string first = ts.st.UserListTable;
  IndexCountTimer(ts.st);
  EXPECT_EQ(ts.st.UserListTable, first);
  EXPECT_EQ(ts.st.CurrentVisitors, 2);
}

TEST(IndexCountTimerTest, EmptiesOnlyADiagnosticLogLongerThan1000) {
  struct Case {
    size_t length;
    size_t after;
    const char* why;
  };
  const Case cases[] = {
      {1000, 1000, "exactly 1000 characters stay"},
      {1001, 0, "1001 characters are emptied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SweepServer ts;
    ts.st.DebugStatus = std::string(c.length, 'x');
    IndexCountTimer(ts.st);
    EXPECT_EQ(ts.st.DebugStatus, std::string(c.after, 'x'));
  }
}

TEST(IndexCountTimerTest, ClosesStaleConnections) {
  SweepServer ts;
  ts.Connect(3);
  ts.host.Advance(31);
  IndexCountTimer(ts.st);
  EXPECT_EQ(ts.sockets.State(3), kClosed);
}

TEST(IndexCountTimerTest, CountsWhatItFindsWhileEventsRun) {
  SweepServer ts;
  ts.Seat(1, "Ann", "0");
  ts.Seat(2, "Bob", "0");
  ts.Seat(3, "Cid", "2");
  ts.st.ForumStatus.at(2).at(kParticipants) = "9";
  // While a name is filtered, visitor 2 leaves and the operator deletes the
  // last forum: the sweep counts slot 2 as it found it, and writes the
  // forums that the list still has.
  int yields = 0;
  ts.host.onLetEventsRun = [&] {
    // The update lets events run twice; the third time is the first name's
    // filter.
    if (++yields == 3) {
      ts.st.UserTable.Free(2);
      ts.st.live.ForumsList.pop_back();
    }
  };
  IndexCountTimer(ts.st);
  EXPECT_EQ(ts.Count(0), "1");
  EXPECT_EQ(ts.Count(2), "9") << "the deleted forum is not written";
  EXPECT_EQ(ts.st.CurrentVisitors, 1);
  EXPECT_EQ(ts.st.UserListTable,
            kTop + ForumRow("Main Forum", {"Ann"}) + ForumRow("Lounge", {}) + "</TABLE>");
}

TEST(IndexCountTimerTest, DropsTheSweepWhenARestartRebuiltTheTables) {
  SweepServer ts;
  ts.Seat(1, "Ann", "0");
  ts.Seat(2, "Bob", "1");
  ts.st.UserListTable = "before";
  ts.st.ForumStatus.at(1).at(kParticipants) = "9";
  int yields = 0;
  ts.host.onLetEventsRun = [&] {
    if (++yields != 3) return;  // while the first name is filtered
    ts.st.MaxUsersPerForum = 1;  // a smaller user table than before
    InitializeServer(ts.st);
  };
  IndexCountTimer(ts.st);
  EXPECT_EQ(ts.st.UserListTable, "before");
  EXPECT_EQ(ts.st.DebugStatus, "");
  // The next sweep counts the new tables.
  IndexCountTimer(ts.st);
  EXPECT_EQ(ts.Count(1), "0");
  EXPECT_EQ(ts.st.CurrentVisitors, 0);
}

// Every sweep takes a reading for the charts; a restart of the tables
// empties the forums but neither the samples nor the counters they grow
// from, so the minute it falls in goes on without a jump or a hole.
TEST(IndexCountTimerTest, SamplesTheFiguresAndKeepsThemOverARestart) {
  SweepServer ts;
  ts.TestServer::Seat(2, "ID10002", "P0000002", "Ann");  // logged in, in the Lounge
  ts.host.cpuNs = 0;
  const auto sweepAfter = [&](int seconds, int requests) {
    ts.host.Advance(seconds);
    ts.host.cpuNs += int64_t(seconds) * 100000000;  // a tenth of the time
    ts.st.Requests.page += requests;
    IndexCountTimer(ts.st);
  };
  IndexCountTimer(ts.st);
  sweepAfter(5, 50);
  const int64_t minute = ts.st.Samples.Newest();
  InitializeServer(ts.st);
  sweepAfter(5, 50);
  ASSERT_EQ(ts.st.Samples.Newest(), minute);
  const auto figure = [&](SampleSeries s, int64_t m) { return ts.st.Samples.Series(s, m, 1, 1).at(0).value_or(-1); };
  EXPECT_EQ(figure(SampleSeries::kVisitors, minute), 1);
  EXPECT_DOUBLE_EQ(figure(SampleSeries::kRequestsPerSecond, minute), 10);
  EXPECT_DOUBLE_EQ(figure(SampleSeries::kBusyShare, minute), 0.1);
  sweepAfter(60, 60);
  EXPECT_EQ(figure(SampleSeries::kVisitors, minute + 1), 0) << "the restart logged everyone off";
  EXPECT_DOUBLE_EQ(figure(SampleSeries::kRequestsPerSecond, minute + 1), 1);
}

TEST(IndexCountTimerTest, AnErrorEndsTheSweepWithItsBlock) {
  SweepServer ts;
  ts.st.UserListTable = "before";
  ts.st.UserTable.Size(3, 10);  // no field 5 to read
  IndexCountTimer(ts.st);
  EXPECT_EQ(ts.st.DebugStatus,
            "Error in IndexCountTimer-Subscript out of range\r\ne= 3\r\n----------\r\n");
  EXPECT_EQ(ts.st.UserListTable, "before");
}

}  // namespace
}  // namespace pvx
