#include "stats/logs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "base/datetime.h"
#include "support/fakes.h"
#include "support/work_dir.h"

namespace pvx {
namespace {

namespace fs = std::filesystem;

// A socket layer whose two identification texts differ, so that the test
// sees which field carries which.
struct LogSockets : test::FakeSocketLayer {
  std::string DefaultValue(int i) const override {
    return "dflt-" + elements.at(size_t(i)).remote;
  }
};

// Runs each test in a fresh temporary working directory; the clock reads
// Sun 20 Dec 2026 10:00:00.
class ProcessLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sockets_.Create(ts_.st.SocketCount);
    sockets_.elements.at(2).remote = "10.0.0.7";
    ts_.st.live.LogOption = LogChoice::kAllTransactions;
    Visitor(3, "Bob", 123);
  }
  // Slot `slot` holds a visitor whose last request lies `idleSeconds` back.
  void Visitor(int slot, const std::string& name, int idleSeconds) {
    State& st = ts_.st;
    st.UserTable.at(kUniqueId, slot) = "AB12CD34";
    st.UserTable.at(kUserName, slot) = name;
    st.UserTable.at(kLastRequest, slot) =
        StoreDateTime(FromCivilSeconds(CivilSeconds(ts_.host.now) - idleSeconds));
    st.UserTable.at(kLoginTime, slot) = "2026-12-20 09:50:00";
    st.UserTable.at(kBrowser, slot) = "Mozilla/5.0 (X11)";
    st.UserTable.at(kForum, slot) = "3";
  }

  LogSockets sockets_;
  test::TestServer ts_{sockets_};
  test::ScopedWorkDir dir_;
};

TEST_F(ProcessLogTest, TransactionLineByteForByte) {
  ProcessLog(ts_.st, 3, 3, 2, LogKind::kTransaction);
  EXPECT_EQ(dir_.Read(kFullLogName),
            "\"Sun 20 Dec 2026 10:00:00\",\"dflt-10.0.0.7\",\"10.0.0.7\",\" 3\",\"Bob\"\r\n");
  EXPECT_FALSE(dir_.Exists(kUsersLogName));
}

TEST_F(ProcessLogTest, LogOffLineByteForByte) {
  ProcessLog(ts_.st, 3, 3, 0, LogKind::kLogOff);
  EXPECT_EQ(dir_.Read(kUsersLogName),
            "\"Sun 20 Dec 2026 10:00:00\",\"LOGOFF\",\" 3\",\"Bob\",\"3\","
            "\"2026-12-20 09:50:00\",\"Mozilla/5.0 (X11)\"\r\n");
  EXPECT_FALSE(dir_.Exists(kFullLogName));
}

TEST_F(ProcessLogTest, ForumAndOverIdleFields) {
  struct Case {
    int forum;
    int idleSeconds;  // IdleLimit is 120
    int limit;        // the limit that logged him off; -1: IdleLimit
    const char* forumField;
    const char* overIdle;
    const char* why;
  };
  const Case cases[] = {
      {0, 123, -1, " 0", "3", "forum 0 is a space and 0; 3 seconds past the limit"},
      {3, 120, -1, " 3", "", "exactly at the limit: field 5 is empty"},
      {-1, 100, -1, "-1", "", "never below 0: a visitor logged off before the idle limit"},
      {-1, 61, 60, "-1", "1", "past the minute of a login that entered no forum"},
      {2, 45, 0, " 2", "45", "the operator's log-off: the whole idle time"},
      {12, 1354, -1, " 12", "1234", "no thousands separator"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    dir_.Remove(kUsersLogName);
    Visitor(3, "Bob", c.idleSeconds);
    ProcessLog(ts_.st, c.forum, 3, 0, LogKind::kLogOff, c.limit);
    EXPECT_EQ(dir_.Read(kUsersLogName), std::string("\"Sun 20 Dec 2026 10:00:00\",\"LOGOFF\",\"") +
                                        c.forumField + "\",\"Bob\",\"" + c.overIdle +
                                        "\",\"2026-12-20 09:50:00\",\"Mozilla/5.0 (X11)\"\r\n");
  }
}

TEST_F(ProcessLogTest, WhatEachLoggingChoiceWrites) {
  struct Case {
    int logOption;
    int logType;
    bool full, users;
    const char* why;
  };
  const Case cases[] = {
      {0, 1, true, false, "all transactions: a forum request is logged"},
      {1, 1, false, false, "user counts only: forum requests are not"},
      {2, 1, false, false, "no logs: nor here"},
      {1, 2, false, true, "user counts only: a time-out is logged"},
      {2, 2, false, true, "a direct log-off call writes whatever the choice"},
      {0, 3, false, false, "other log types write nothing"},
      {0, 0, false, false, "nor does 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    dir_.Remove(kFullLogName);
    dir_.Remove(kUsersLogName);
    ts_.st.live.LogOption = LogChoice(c.logOption);
    ProcessLog(ts_.st, 3, 3, 2, LogKind(c.logType));
    EXPECT_EQ(dir_.Exists(kFullLogName), c.full);
    EXPECT_EQ(dir_.Exists(kUsersLogName), c.users);
  }
}

TEST_F(ProcessLogTest, VisitorTextKeepsEveryLineToItsFields) {
  State& st = ts_.st;
  st.UserTable.at(kUserName, 3) = "Bo\"b, the\r\nBuilder\n\x1b[2J\x7f\t\"";
  st.UserTable.at(kBrowser, 3) = "Moz\rilla \"5.0\", \xc3\xa9";
  ProcessLog(st, 3, 3, 2, LogKind::kTransaction);
  ProcessLog(st, 3, 3, 0, LogKind::kLogOff);
  // Commas and other text stay as they are; a quote is doubled, as CSV
  // readers expect; CR, LF, ESC, DEL, TAB and every other control character
  // become spaces, so no escape sequence reaches a terminal.
  EXPECT_EQ(dir_.Read(kFullLogName),
            "\"Sun 20 Dec 2026 10:00:00\",\"dflt-10.0.0.7\",\"10.0.0.7\",\" 3\","
            "\"Bo\"\"b, the  Builder  [2J  \"\"\"\r\n");
  EXPECT_EQ(dir_.Read(kUsersLogName),
            "\"Sun 20 Dec 2026 10:00:00\",\"LOGOFF\",\" 3\",\"Bo\"\"b, the  Builder  [2J  \"\"\",\"3\","
            "\"2026-12-20 09:50:00\",\"Moz illa \"\"5.0\"\", \xc3\xa9\"\r\n");
}

// A refused message gets a line of its own kind in the transaction log,
// quoted like the others, only where that log is written.
TEST_F(ProcessLogTest, RefusalLines) {
  State& st = ts_.st;
  st.UserTable.at(kUserName, 3) = "Bo\"b, \r\nx";
  LogRefusal(st, 3, 3, 2, Refusal::kTooFast);
  LogRefusal(st, 3, 3, 2, Refusal::kReload);
  LogRefusal(st, 0, 3, 2, Refusal::kWord);
  LogRefusal(st, 3, 3, 2, Refusal::kNone);   // no rule: nothing
  LogRefusal(st, 3, 3, 999, Refusal::kLinks);  // no such socket: nothing
  EXPECT_EQ(dir_.Read(kFullLogName),
            "\"Sun 20 Dec 2026 10:00:00\",\"REFUSED\",\"TOO FAST\",\"10.0.0.7\",\" 3\",\"Bo\"\"b,   x\"\r\n"
            "\"Sun 20 Dec 2026 10:00:00\",\"REFUSED\",\"RELOAD\",\"10.0.0.7\",\" 3\",\"Bo\"\"b,   x\"\r\n"
            "\"Sun 20 Dec 2026 10:00:00\",\"REFUSED\",\"WORD\",\"10.0.0.7\",\" 0\",\"Bo\"\"b,   x\"\r\n");
  for (LogChoice choice : {LogChoice::kUserCountsOnly, LogChoice::kNoLogs}) {
    st.live.LogOption = choice;
    LogRefusal(st, 3, 3, 2, Refusal::kRepeat);
  }
  const std::string log = dir_.Read(kFullLogName);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3)
      << "only \"Log All User Transactions\" writes them";
}

TEST_F(ProcessLogTest, AppendsAndCreatesADeletedFileAgain) {
  ProcessLog(ts_.st, 3, 3, 2, LogKind::kTransaction);
  ts_.host.Advance(1);
  ProcessLog(ts_.st, 3, 3, 2, LogKind::kTransaction);
  const std::string first = "\"Sun 20 Dec 2026 10:00:00\",\"dflt-10.0.0.7\",\"10.0.0.7\",\" 3\",\"Bob\"\r\n";
  const std::string second = "\"Sun 20 Dec 2026 10:00:01\",\"dflt-10.0.0.7\",\"10.0.0.7\",\" 3\",\"Bob\"\r\n";
  EXPECT_EQ(dir_.Read(kFullLogName), first + second);

  dir_.Remove(kFullLogName);  // the operator deletes the log while running
  ProcessLog(ts_.st, 3, 3, 2, LogKind::kTransaction);
  EXPECT_EQ(dir_.Read(kFullLogName), second);
}

// The transaction log stays open from line to line, yet every line goes to
// the file that the log's name names when it is written, whatever was done
// to the file in between.
TEST_F(ProcessLogTest, KeptOpenYetEachLineGoesToTheFileOfItsName) {
  const std::string line = "\"Sun 20 Dec 2026 10:00:00\",\"dflt-10.0.0.7\",\"10.0.0.7\",\" 3\",\"Bob\"\r\n";
  const std::string moved = dir_.Path("moved.LOG");
  struct Case {
    const char* why;
    std::function<void()> meanwhile;
    std::string after;  // the log once the second line is in
    std::string movedHolds;
  };
  std::unique_ptr<test::ScopedWorkDir> other;
  const Case cases[] = {
      {"nothing happened: the lines follow each other", [] {}, line + line, ""},
      {"deleted: created again", [&] { dir_.Remove(kFullLogName); }, line, ""},
      {"moved away (rotated): created again, the moved file keeps its line",
       [&] { fs::rename(dir_.Path(kFullLogName), moved); }, line, line},
      {"replaced by another file: the line goes to the new one",
       [&] {
         fs::rename(dir_.Path(kFullLogName), moved);
         dir_.WriteText(kFullLogName, "new file\r\n");
       },
       "new file\r\n" + line, line},
      {"another working directory: the line goes there",
       [&] { other = std::make_unique<test::ScopedWorkDir>(); }, line, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ts_.st.TransactionLog.Close();
    dir_.Remove(kFullLogName);
    fs::remove(moved);
    ProcessLog(ts_.st, 3, 3, 2, LogKind::kTransaction);
    EXPECT_TRUE(ts_.st.TransactionLog.IsOpen()) << "kept open after its line";
    c.meanwhile();
    ProcessLog(ts_.st, 3, 3, 2, LogKind::kTransaction);
    const test::ScopedWorkDir& now = other ? *other : dir_;
    EXPECT_EQ(now.Read(kFullLogName), c.after);
    if (other) {
      EXPECT_EQ(dir_.Read(kFullLogName), line) << "the first directory keeps its line";
    }
    EXPECT_EQ(dir_.Read("moved.LOG"), c.movedHolds);
    other.reset();
  }
}

// Switching logging off closes the logs it no longer writes; switched on
// again, the next line opens its log again.
TEST_F(ProcessLogTest, SwitchingLoggingOffClosesTheLogs) {
  State& st = ts_.st;
  struct Case {
    LogChoice option;
    bool transactionsOpen, visitorsOpen;
  } cases[] = {{LogChoice::kAllTransactions, true, true},
               {LogChoice::kUserCountsOnly, false, true},
               {LogChoice::kNoLogs, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.option));
    st.live.LogOption = LogChoice::kAllTransactions;
    ProcessLog(st, 3, 3, 2, LogKind::kTransaction);
    ProcessLog(st, 3, 3, 0, LogKind::kLogOff);
    st.live.LogOption = c.option;
    CloseUnusedLogs(st);
    EXPECT_EQ(st.TransactionLog.IsOpen(), c.transactionsOpen);
    EXPECT_EQ(st.VisitorLog.IsOpen(), c.visitorsOpen);
  }
  dir_.Remove(kFullLogName);
  st.live.LogOption = LogChoice::kAllTransactions;
  ProcessLog(st, 3, 3, 2, LogKind::kTransaction);
  EXPECT_EQ(dir_.Read(kFullLogName),
            "\"Sun 20 Dec 2026 10:00:00\",\"dflt-10.0.0.7\",\"10.0.0.7\",\" 3\",\"Bob\"\r\n");
}

TEST_F(ProcessLogTest, AnyFailureWritesNothing) {
  struct Case {
    int slot, index, logType;
    const char* why;
  };
  const Case cases[] = {
      {20000, 2, 1, "user slot beyond the table"},
      {-1, 2, 2, "negative user slot"},
      {3, 99, 1, "socket index beyond the array"},
      {3, -1, 1, "negative socket index"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ProcessLog(ts_.st, 3, c.slot, c.index, LogKind(c.logType));
    EXPECT_FALSE(dir_.Exists(kFullLogName));
    EXPECT_FALSE(dir_.Exists(kUsersLogName));
  }

  // A last-request time that does not read back as a date-time.
  ts_.st.UserTable.at(kLastRequest, 3) = "never";
  ProcessLog(ts_.st, 3, 3, 0, LogKind::kLogOff);
  EXPECT_FALSE(dir_.Exists(kUsersLogName));

  // A log file that cannot be opened for appending.
  fs::create_directory(dir_.Path(kFullLogName));
  ProcessLog(ts_.st, 3, 3, 2, LogKind::kTransaction);
  EXPECT_TRUE(fs::is_directory(dir_.Path(kFullLogName)));
  EXPECT_EQ(ts_.st.DebugStatus, "");
}

// A log that cannot be written (a directory stands where the file should
// be): each line is counted, the count is told at once and then at most
// once a minute, and lines are written again as soon as the file can be.
TEST_F(ProcessLogTest, LinesNotWrittenAreCountedToldOnceAMinuteAndWritingResumes) {
  State& st = ts_.st;
  ASSERT_TRUE(MakeDirectories(kFullLogName).ok());
  ProcessLog(st, 3, 3, 2, LogKind::kTransaction);
  ProcessLog(st, 3, 3, 2, LogKind::kTransaction);
  EXPECT_EQ(st.LogFailed.total, 2);
  EXPECT_EQ(LogFailuresText(st), std::string("2 (the last: ") + kFullLogName + ": Is a directory)");
  TellLogFailures(st);
  ASSERT_EQ(ts_.host.warnings.size(), 1u);
  EXPECT_EQ(ts_.host.warnings[0], std::string("Log lines not written: 2 since the last notice, 2 in all; the last: ") +
                                      kFullLogName + ": Is a directory");
  EXPECT_NE(st.DebugStatus.find(ts_.host.warnings[0] + "\r\n"), std::string::npos);

  struct Step {
    int seconds;  // the clock moves on so far
    int lines;    // lines that fail meanwhile
    size_t told;  // notices told by then
  };
  const Step steps[] = {{5, 1, 1}, {50, 1, 1}, {5, 0, 2}, {5, 3, 2}, {60, 0, 3}, {120, 0, 3}};
  for (const Step& step : steps) {
    ts_.host.Advance(step.seconds);
    for (int k = 0; k < step.lines; ++k) ProcessLog(st, 3, 3, 2, LogKind::kTransaction);
    TellLogFailures(st);
    EXPECT_EQ(ts_.host.warnings.size(), step.told) << "after " << step.seconds << " s more";
  }
  EXPECT_EQ(ts_.host.warnings.back().rfind("Log lines not written: 3 since the last notice, 7 in all", 0), 0u)
      << ts_.host.warnings.back();

  fs::remove(dir_.Path(kFullLogName));
  ProcessLog(st, 3, 3, 2, LogKind::kTransaction);
  const std::string written = dir_.Read(kFullLogName);
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << "written again, by itself";
  EXPECT_EQ(st.LogFailed.total, 7);
}

}  // namespace
}  // namespace pvx
