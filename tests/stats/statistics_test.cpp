/*
 * Runs UpdateStatistics on a TestServer, whose clock, sockets and lights are fakes, and compares
 * the texts it leaves in StatisticsLabels. The table test places the two start times, lets a case
 * fill the counters, updates once and reads the listed labels through member pointers. The other
 * tests look at what surrounds the figures: closing an interval, the lights, events that run
 * during the update, reopening the listener with its retries, and dropping stale connections. Each
 * test or table case builds its own TestServer, so no counter or label carries over.
 */
#include "stats/statistics.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "support/fakes.h"

namespace pvx {
namespace {

using test::TestServer;

using Label = std::string StatisticsLabels::*;
// The member pointer selects the field to read; the name goes along because a failure message
// could not otherwise tell which label was wrong.
struct Expect {
  Label label;
  const char* name;
  std::string text;
};
// Expands to two initialisers, so {LABEL(ConnectionsPer), "3.00"} fills the three members of
// Expect in their order.
#define LABEL(x) &StatisticsLabels::x, #x

// Puts ServerStartTime and IntervalStart the given seconds before the clock.
void StartedAgo(TestServer& ts, int secondsUp, int intervalSeconds) {
  // Counting in civil seconds lets the subtraction cross minutes and hours: with the fake clock at
  // 10:00:00, 3600 gives 09:00:00.
  const int64_t now = CivilSeconds(ts.host.now);
  ts.st.ServerStartTime = FromCivilSeconds(now - secondsUp);
  ts.st.IntervalStart = FromCivilSeconds(now - intervalSeconds);
}

// A label that is not listed in `expect` is not checked, so a case names just the figures it is
// about.
struct FigureCase {
  const char* why;
  int secondsUp;        // ServerStartTime lies this far back
  int intervalSeconds;  // IntervalStart lies this far back
  std::function<void(State&)> setup;
  std::vector<Expect> expect;
};

TEST(UpdateStatisticsTest, Figures) {
  const FigureCase cases[] = {
      {"before any connection: the totals in their patterns, the visitor "
       "average and both peaks still X, the interval still open",
       5, 5, [](State&) {},
       {{LABEL(TotalConnectionCounter), ""},
        {LABEL(ConnectionsPer), ".00"},
        {LABEL(AvgResponseCounter), "0.100"},
        {LABEL(TotalVisitorsCounter), "0"},
        {LABEL(TotalVisitorsTimeCounter), "X"},
        {LABEL(CurrentVisitorCounter), "0"},
        {LABEL(PeakVisitorCount), "X"},
        {LABEL(MegTransmittedCounter), "0.00"},
        {LABEL(BandWidthCounter), "0.00"},
        {LABEL(InstantConnectionsPerHourCounter), "X"},
        {LABEL(InstantBytesTransmitted), "X"},
        {LABEL(InstantBandwidthUsed), "X"},
        {LABEL(PeakBandwidthUsed), "X"}}},
      {"3 connections 5 seconds after start are 2160 an hour; no response "
       "time booked yet averages 0",
       5, 5, [](State& st) { st.TotalConnections = 3; },
       {{LABEL(TotalConnectionCounter), "3"},
        {LABEL(ConnectionsPer), "2160.00"},
        {LABEL(AvgResponseCounter), "0.000"}}},
      {"150 connections with 45.5 s of responses: 45 whole seconds / 150",
       3600, 5,
       [](State& st) {
         st.TotalConnections = 150;
         // 45500 ms are cut to 45 whole seconds before the division: 45 / 150 = 0.300, where 45.5
         // / 150 would show 0.303.
         st.TotalResponseMs = 45500;
       },
       {{LABEL(ConnectionsPer), "150.00"}, {LABEL(AvgResponseCounter), "0.300"}}},
      {"the total is grouped by thousands, the hourly rate is not", 3600, 5,
       [](State& st) { st.TotalConnections = 1234567; },
       {{LABEL(TotalConnectionCounter), "1,234,567"},
        {LABEL(ConnectionsPer), "1234567.00"}}},
      {"at the very start an hour and a second count as 1", 0, 0,
       [](State& st) {
         // With no time elapsed the divisors become one hour and one second: 3 / 1 = 3.00
         // connections an hour, and 1024 bytes * 8 / 1024 / 1 = 8.00 Kb/s.
         st.TotalConnections = 3;
         st.TotalBytesSent = 1024;
       },
       {{LABEL(ConnectionsPer), "3.00"}, {LABEL(BandWidthCounter), "8.00"}}},
      {"2 MiB sent are 2.00 MB; over 16 s that is 1,024 Kb/s", 16, 5,
       [](State& st) { st.TotalBytesSent = 2.0 * 1024 * 1024; },
       {{LABEL(MegTransmittedCounter), "2.00"}, {LABEL(BandWidthCounter), "1,024.00"}}},
      {"visitors: the average stay, the current count and its first peak", 60, 5,
       [](State& st) {
         st.TotalVisitors = 4;
         // 250 seconds shared by 4 visitors give the 62.50 expected below.
         st.TotalVisitorSeconds = 250;
         st.CurrentVisitors = 1200;
       },
       {{LABEL(TotalVisitorsCounter), "4"},
        {LABEL(TotalVisitorsTimeCounter), "62.50"},
        {LABEL(CurrentVisitorCounter), "1,200"},
        {LABEL(PeakVisitorCount), "1,200"}}},
      {"a visitor peak of 1,500 is read as 1500, not replaced by 3", 60, 5,
       [](State& st) {
         // The separator is the point of this case: a conversion that stopped at the comma would
         // read 1, and the 3 current visitors would wrongly become the peak.
         st.labels.PeakVisitorCount = "1,500";
         st.CurrentVisitors = 3;
       },
       {{LABEL(CurrentVisitorCounter), "3"}, {LABEL(PeakVisitorCount), "1,500"}}},
      {"an interval without traffic writes zeros and keeps the peak", 60, 10,
       [](State& st) { st.labels.PeakBandwidthUsed = "5.00"; },
       {{LABEL(InstantConnectionsPerHourCounter), "0.00"},
        {LABEL(InstantBytesTransmitted), "0"},
        {LABEL(InstantBandwidthUsed), "0.00"},
        {LABEL(PeakBandwidthUsed), "5.00"}}},
      {"an instant bandwidth above a thousand, with its separator, replaces "
       "a peak below a thousand",
       60, 10,
       [](State& st) {
         // Both peaks must be compared as numbers. As text "1,250.00" sorts before "999.00", and
         // read only up to the comma it would be 1.
         st.labels.PeakBandwidthUsed = "999.00";
         st.IntervalConnections = 4;
         // Over 10 seconds, 1600000 * 8 / 1024 / 10 = 1250 Kb/s, and the 4 connections make 4 *
         // 360 = 1440 an hour.
         st.IntervalBytesSent = 1600000;
       },
       {{LABEL(InstantConnectionsPerHourCounter), "1,440.00"},
        {LABEL(InstantBytesTransmitted), "1,600,000"},
        {LABEL(InstantBandwidthUsed), "1,250.00"},
        {LABEL(PeakBandwidthUsed), "1,250.00"}}},
      {"an instant bandwidth of 2 does not replace a peak of 1,250.00", 60, 10,
       [](State& st) {
         st.labels.PeakBandwidthUsed = "1,250.00";
         // 2560 * 8 / 1024 / 10 = 2.00, which would beat the stored peak if that were read only up
         // to its comma.
         st.IntervalBytesSent = 2560;
       },
       {{LABEL(InstantBandwidthUsed), "2.00"}, {LABEL(PeakBandwidthUsed), "1,250.00"}}},
      {"an interval of 9 seconds is not closed: the instant figures stay", 60, 9,
       [](State& st) {
         // The seeded texts differ from what closing would write (5000 bytes would show as 5,000),
         // so an interval closed too early is noticed. The hourly figure is not seeded and keeps
         // its initial X.
         st.labels.InstantBandwidthUsed = "7.00";
         st.labels.InstantBytesTransmitted = "7";
         st.IntervalBytesSent = 5000;
         st.IntervalConnections = 5;
       },
       {{LABEL(InstantBandwidthUsed), "7.00"},
        {LABEL(InstantBytesTransmitted), "7"},
        {LABEL(InstantConnectionsPerHourCounter), "X"}}},
  };
  for (const FigureCase& c : cases) {
    // The cases share the same assertion lines, so the trace is what tells which case failed.
    SCOPED_TRACE(c.why);
    TestServer ts;
    StartedAgo(ts, c.secondsUp, c.intervalSeconds);
    // The setup comes after the start times and before the only update, so whatever it puts into
    // the counters and labels is what the update sees.
    c.setup(ts.st);
    UpdateStatistics(ts.st);
    for (const Expect& e : c.expect) EXPECT_EQ(ts.st.labels.*e.label, e.text) << e.name;
    // A failing step would leave an "Update Error!" line here, even if the listed labels came out
    // right.
    EXPECT_EQ(ts.st.DebugStatus, "");
  }
}

TEST(UpdateStatisticsTest, ClosingAnIntervalStartsTheNextOne) {
  struct Case {
    const char* why;
    int intervalSeconds;
    bool closes;
  };
  const Case cases[] = {
      {"9 seconds: the interval goes on", 9, false},
      {"10 seconds: closed, counters back to 0, new start now", 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TestServer ts;
    StartedAgo(ts, 60, c.intervalSeconds);
    // Copied beforehand, because closing the interval overwrites IntervalStart.
    const DateTime before = ts.st.IntervalStart;
    ts.st.IntervalConnections = 5;
    ts.st.IntervalBytesSent = 5000;
    UpdateStatistics(ts.st);
    EXPECT_EQ(ts.st.IntervalStart, c.closes ? ts.host.now : before);
    EXPECT_EQ(ts.st.IntervalConnections, c.closes ? 0 : 5);
    EXPECT_EQ(ts.st.IntervalBytesSent, c.closes ? 0 : 5000);
  }
}

TEST(UpdateStatisticsTest, LightsYellowWhileUpdatingThenGreen) {
  TestServer ts;
  // Drops any lights recorded during construction, since the comparison below is with the whole
  // list.
  ts.host.lights.clear();
  UpdateStatistics(ts.st);
  EXPECT_EQ(ts.host.lights, (std::vector<Light>{Light::Yellow, Light::Green}));
}

TEST(UpdateStatisticsTest, TakesTheCountersAsTheyAreAfterLettingEventsRun) {
  TestServer ts;
  StartedAgo(ts, 3600, 5);
  // A connection handled while the update let events run at its start.
  ts.host.onLetEventsRun = [&] { ts.st.TotalConnections = 7; };
  UpdateStatistics(ts.st);
  // A total read before the events ran would still be 0 and give an empty text, as in the first
  // case of Figures.
  EXPECT_EQ(ts.st.labels.TotalConnectionCounter, "7");
}

TEST(UpdateStatisticsTest, ListensAgainWhenTheListenerIsClosed) {
  TestServer ts;
  // Element 0 is the listener, which the TestServer constructor has already opened.
  ts.sockets.elements.at(0).state = kClosed;
  UpdateStatistics(ts.st);
  EXPECT_EQ(ts.sockets.State(0), kListening);
  EXPECT_EQ(ts.st.DebugStatus, "");
}

TEST(UpdateStatisticsTest, AListenerThatNeverListensCostsThreeLinesAndNoStall) {
  TestServer ts;
  StartedAgo(ts, 5, 5);
  ts.sockets.elements.at(0).state = kClosed;
  // Set only after construction, so that the constructor's own Listen succeeds and just the update
  // meets the failure.
  ts.sockets.listenFails = true;  // the port is held by another program
  ts.st.TotalConnections = 3;
  ts.host.lights.clear();
  UpdateStatistics(ts.st);
  // Step 2 fails with the number of the last step passed, 0, three times.
  EXPECT_EQ(ts.st.DebugStatus,
            "Update Error! 0\r\nUpdate Error! 0\r\nUpdate Error! 0\r\n");
  // The update went on past the failing step.
  EXPECT_EQ(ts.st.labels.ConnectionsPer, "2160.00");
  EXPECT_EQ(ts.st.labels.BandWidthCounter, "0.00");
  // The three attempts stay within one yellow phase, and the light still ends green.
  EXPECT_EQ(ts.host.lights, (std::vector<Light>{Light::Yellow, Light::Green}));
  // The next update tries again, no more than the same three times.
  UpdateStatistics(ts.st);
  // DebugStatus is appended to, not replaced: two updates of three lines at 17 characters make
  // 102.
  EXPECT_EQ(ts.st.DebugStatus.size(), 2 * std::string("Update Error! 0\r\n").size() * 3);
}

TEST(UpdateStatisticsTest, ClosesStaleConnections) {
  TestServer ts;
  ts.Connect(3);  // accepted now
  ts.Connect(4);
  // Moves the tick by 31000 ms, which puts socket 3 past the 30-second limit; socket 4 would be
  // past it too without the new start time below.
  ts.host.Advance(31);
  ts.st.SocketStartTime.at(4) = ts.host.tick;  // accepted just now
  UpdateStatistics(ts.st);
  EXPECT_EQ(ts.sockets.State(3), kClosed) << "older than 30 seconds";
  EXPECT_EQ(ts.sockets.elements.at(3).closes, 1);
  EXPECT_EQ(ts.sockets.State(4), kConnected) << "fresh";
}

}  // namespace
}  // namespace pvx
