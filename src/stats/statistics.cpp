/*
 * Works out the server's figures from the running counters and serves them in three forms.
 * UpdateStatistics writes them into the label texts, one guarded step after another, and starts a
 * new measuring interval once the current one has lasted ten seconds. FiguresNow computes them as
 * numbers without changing any state, and FigureText formats one of them by its label's name.
 * SampleFigures passes the raw counters on to the minute ring. The peaks are read back from their
 * label texts through Shown, so those texts are state and not just display.
 */
#include "stats/statistics.h"
#include "core/diagnostics.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include "core/test_timings.h"
#include "net/pool.h"
#include "base/datetime.h"
#include "base/text.h"

namespace pvx {

// Ties each label's field to its name and caption. The names are the ones FigureText compares
// against, so a name changed here must change there too, or its figure reads "0".
const StatisticsCaption kStatisticsCaptions[13] = {
    {&StatisticsLabels::TotalConnectionCounter, "TotalConnectionCounter", "Total Server Connections"},
    {&StatisticsLabels::ConnectionsPer, "ConnectionsPer", "Connections per Hour"},
    {&StatisticsLabels::AvgResponseCounter, "AvgResponseCounter", "Average Response Time (in seconds)"},
    {&StatisticsLabels::TotalVisitorsCounter, "TotalVisitorsCounter", "Total Visitors"},
    {&StatisticsLabels::TotalVisitorsTimeCounter, "TotalVisitorsTimeCounter",
     "Average Visitor Stay (in seconds)"},
    {&StatisticsLabels::CurrentVisitorCounter, "CurrentVisitorCounter", "Current Visitor Count"},
    {&StatisticsLabels::PeakVisitorCount, "PeakVisitorCount", "Peak Visitor Count"},
    {&StatisticsLabels::MegTransmittedCounter, "MegTransmittedCounter", "Data Transmitted (in Megabytes)"},
    {&StatisticsLabels::BandWidthCounter, "BandWidthCounter", "Bandwidth consumed (in Kb/s)"},
    {&StatisticsLabels::InstantConnectionsPerHourCounter, "InstantConnectionsPerHourCounter",
     "Connections/Hour"},
    {&StatisticsLabels::InstantBytesTransmitted, "InstantBytesTransmitted", "Bytes Transmitted"},
    {&StatisticsLabels::InstantBandwidthUsed, "InstantBandwidthUsed", "Bandwidth Consumed"},
    {&StatisticsLabels::PeakBandwidthUsed, "PeakBandwidthUsed", "Peak bandwidth"},
};

namespace {

// A step that fails is tried this many times in all within one update, then
// the update goes on with the next step: a step that can never succeed (the
// port held by another program) costs a few lines in the log, not a stall.
constexpr int kStepAttempts = 3;

DateTime Now(StatsState& st) {
  return st.host->Now();
}

// The number that a label shows: its text with the thousands separators
// left out; "X" (not yet written) reads as 0.
double Shown(const std::string& label) {
  std::string digits;
  digits.reserve(label.size());
  for (char c : label) {
    if (c != ',') digits.push_back(c);
  }
  return ReadNumber(digits);
}

// Runs one step, trying it again after a failure up to kStepAttempts in
// all. Each failure adds "Update Error! <step>" to the diagnostic log, where
// <step> is the number of the last step passed before this one.
void Attempt(StatsState& st, int stepNumber, const std::function<void()>& step) {
  // A step that throws partway is run again from its beginning, so each step must bear being
  // repeated. When the last try fails too, the update simply goes on; variables that later steps
  // read are therefore given usable values before the step that sets them.
  for (int attempt = 0; attempt < kStepAttempts; ++attempt) {
    try {
      step();
      return;
    } catch (const std::exception& e) {
      AppendDiagnostic(st, Trap::kUpdateStatistics, e.what(), {stepNumber});
    }
  }
}

}  // namespace

// The caller supplies the visitor count, so the result need not agree with st.CurrentVisitors or
// its label.
CurrentFigures FiguresNow(const StatsState& st, int visitors, const DateTime& now) {
  CurrentFigures f;
  // Both spans are at least one second, which keeps the divisions below from dividing by zero just
  // after a start or a new interval.
  const double secondsUp = std::max(1.0, double(SecondsBetween(st.ServerStartTime, now)));
  const double interval = std::max(1.0, double(SecondsBetween(st.IntervalStart, now)));
  f.connections = double(st.TotalConnections);
  // 300 connections in 7200 seconds are 300 / 2 = 150 an hour.
  f.connectionsPerHour = f.connections / (secondsUp / 3600.0);
  f.averageResponse = st.TotalConnections >= 1 ? st.TotalResponseMs / 1000.0 / f.connections : 0;
  f.totalVisitors = double(st.TotalVisitors);
  f.averageStay = st.TotalVisitors > 0 ? double(st.TotalVisitorSeconds) / f.totalVisitors : 0;
  f.visitors = double(visitors);
  // A visitor count above the recorded peak shows as the peak at once; the label itself is left
  // for UpdateStatistics to raise.
  f.peakVisitors = std::max(f.visitors, Shown(st.labels.PeakVisitorCount));
  f.megabytes = st.TotalBytesSent / 1024.0 / 1024.0;
  // Bytes to kilobits, then per second: 1048576 bytes are 8192 kilobits, and over 64 seconds that
  // is 128.
  f.bandwidthKbps = st.TotalBytesSent * 8.0 / 1024.0 / secondsUp;
  // Projected from the current interval alone, so it swings widely while that is young: one
  // connection in its first second reads as 3600 an hour.
  f.instantConnectionsPerHour = double(st.IntervalConnections) / interval * 3600.0;
  f.instantBytes = double(st.IntervalBytesSent);
  f.instantBandwidthKbps = double(st.IntervalBytesSent) * 8.0 / 1024.0 / interval;
  f.peakBandwidthKbps = std::max(f.instantBandwidthKbps, Shown(st.labels.PeakBandwidthUsed));
  return f;
}

// Matches the label by its text, not by its pointer, so an equal string from anywhere will do. A
// name that matches none gives "0".
std::string FigureText(const CurrentFigures& f, const char* label) {
  const std::string_view l = label;
  const auto whole = [](double v) { return FormatPattern(std::round(v), "###,###,###,###,##0"); };
  const auto two = [](double v) { return FormatPattern(v, "###,###,###,##0.00"); };
  if (l == "TotalConnectionCounter") return whole(f.connections);
  if (l == "ConnectionsPer") return two(f.connectionsPerHour);
  if (l == "AvgResponseCounter") return FormatPattern(f.averageResponse, "###,##0.000");
  if (l == "TotalVisitorsCounter") return whole(f.totalVisitors);
  if (l == "TotalVisitorsTimeCounter") return two(f.averageStay);
  if (l == "CurrentVisitorCounter") return whole(f.visitors);
  if (l == "PeakVisitorCount") return whole(f.peakVisitors);
  if (l == "MegTransmittedCounter") return two(f.megabytes);
  if (l == "BandWidthCounter") return two(f.bandwidthKbps);
  if (l == "InstantConnectionsPerHourCounter") return two(f.instantConnectionsPerHour);
  if (l == "InstantBytesTransmitted") return whole(f.instantBytes);
  if (l == "InstantBandwidthUsed") return two(f.instantBandwidthKbps);
  if (l == "PeakBandwidthUsed") return two(f.peakBandwidthKbps);
  return "0";
}

void SampleFigures(StatsState& st, int visitors, const RefusalCounts& refused) {
  // Set only on a real change, because SetMinuteMs empties the ring; calling it at each sample
  // would leave no history.
  if (const int minuteMs = SampleMinuteMs(st.live); minuteMs != st.Samples.MinuteMs()) {
    st.Samples.SetMinuteMs(minuteMs);
  }
  // The requests figure below is the sum of these counters by kind; a kind added to RequestCounts
  // is charted only once it joins the sum.
  const RequestCounts& r = st.Requests;
  // Designated initializers must keep the order in which SampleReading declares its fields.
  st.Samples.Take({.unixMs = st.host->UnixMs(),
                   .tickMs = st.host->TickMs(),
                   .cpuNs = st.host->EngineCpuNs(),
                   .visitors = visitors,
                   .requests = r.banned + r.page + r.script + r.login + r.change + r.forum + r.wait + r.other,
                   .messages = st.MessagesStored,
                   .refused = refused,
                   .bytes = st.TotalBytesSent});
}

// The order of the steps matters: a peak is compared after its current label is written, and the
// interval counters are cleared only after the figures drawn from them. Each step reads st anew,
// so one that fails leaves its label with the text it had.
void UpdateStatistics(StatsState& st) {
  StatisticsLabels& l = st.labels;
  int e = 0;  // the number of the last step passed, for the error lines

  Attempt(st, e, [&] {
    st.host->SetLight(Light::Yellow);
    // A restart may rebuild the tables while events run. The result can be ignored here because no
    // reference into the tables is held across the call.
    LetEventsRun(st);
  });
  e = 0;

  // Socket 0 is the listener. Listen reports failure by its return value, and throwing turns that
  // into a failure that Attempt logs and tries again.
  Attempt(st, e, [&] {
    // A restart closes the listener on purpose and opens it again itself.
    if (st.TCPIP->State(0) == kClosed && !st.Restarting) {
      std::string error;
      if (!st.TCPIP->Listen(&error)) throw std::runtime_error(error);
    }
  });
  e = 1;

  // Stays 1 if the step fails, and is set to 1 when no time has passed, so the rate never divides
  // by zero. After 36 seconds it is 0.01, and 5 connections read as 500 an hour.
  double hours = 1;
  Attempt(st, e, [&] {
    hours = double(SecondsBetween(st.ServerStartTime, Now(st))) / 3600.0;
    if (hours == 0) hours = 1;
  });
  e = 3;

  Attempt(st, e, [&] {
    l.ConnectionsPer = FormatPattern(double(st.TotalConnections) / hours, "####.00");
  });
  e = 4;

  Attempt(st, e, [&] {
    l.TotalConnectionCounter =
        FormatPattern(double(st.TotalConnections), "###,###,###,###,###");
  });
  e = 5;

  Attempt(st, e, [&] {
    l.CurrentVisitorCounter = FormatPattern(double(st.CurrentVisitors), "###,##0");
  });
  e = 6;

  // Compares the two label texts as numbers, so it relies on the step above having written the
  // current count. An equal count leaves the peak alone.
  Attempt(st, e, [&] {
    if (Shown(l.CurrentVisitorCounter) > Shown(l.PeakVisitorCount)) {
      l.PeakVisitorCount = l.CurrentVisitorCounter;
    }
  });

  // Runs with the step number still at 6, as do the peak step before it and the average step after
  // it, so error lines with that number can come from any of the three.
  Attempt(st, e, [&] { ClearSockets(st); });

  // The value shown while no connection has been counted.
  double averageResponse = 0.1;
  Attempt(st, e, [&] {
    averageResponse = 0.1;
    if (st.TotalConnections >= 1) {
      averageResponse =
          std::trunc(st.TotalResponseMs / 1000.0) / double(st.TotalConnections);
    }
  });
  e = 8;

  Attempt(st, e, [&] { l.AvgResponseCounter = FormatPattern(averageResponse, "###,##0.000"); });
  e = 9;

  Attempt(st, e, [&] {
    l.TotalVisitorsCounter = FormatPattern(double(st.TotalVisitors), "###,###,##0");
  });
  // With no visitor yet there is nothing to divide by; the label keeps its text and the step
  // number stays at 9.
  if (st.TotalVisitors > 0) {
    e = 10;
    Attempt(st, e, [&] {
      l.TotalVisitorsTimeCounter = FormatPattern(
          double(st.TotalVisitorSeconds) / double(st.TotalVisitors), "###,###,##0.00");
    });
  }

  double secondsUp = 1;
  Attempt(st, e, [&] {
    secondsUp = double(SecondsBetween(st.ServerStartTime, Now(st)));
    if (secondsUp < 1) secondsUp = 1;
  });
  e = 11;

  Attempt(st, e, [&] {
    l.MegTransmittedCounter =
        FormatPattern(st.TotalBytesSent / 1024.0 / 1024.0, "###,###,###,##0.00");
  });
  e = 12;

  Attempt(st, e, [&] {
    l.BandWidthCounter =
        FormatPattern(st.TotalBytesSent * 8.0 / 1024.0 / secondsUp, "###,###,##0.00");
  });
  e = 13;

  // Should reading the clock fail, this stays 0, the block below is skipped and the interval
  // simply runs on.
  int64_t intervalSeconds = 0;
  Attempt(st, e, [&] { intervalSeconds = SecondsBetween(st.IntervalStart, Now(st)); });
  // A shorter interval is left to grow: its counters are kept and the next update measures the
  // longer span. 20 connections in 30 seconds then give 20 / 30 * 3600 = 2400 an hour.
  if (intervalSeconds >= 10) {
    e = 131;
    const double span = double(intervalSeconds);
    Attempt(st, e, [&] {
      l.InstantConnectionsPerHourCounter =
          FormatPattern(double(st.IntervalConnections) / span * 3600.0, "###,##0.00");
    });
    e = 14;
    Attempt(st, e, [&] {
      l.InstantBytesTransmitted = FormatPattern(double(st.IntervalBytesSent), "###,###,##0");
    });
    e = 15;
    Attempt(st, e, [&] {
      l.InstantBandwidthUsed =
          FormatPattern(double(st.IntervalBytesSent) * 8.0 / 1024.0 / span, "###,##0.00");
    });
    e = 16;
    // Works on the texts as rounded to two decimals, so a rise too small to show does not move the
    // peak.
    Attempt(st, e, [&] {
      if (Shown(l.InstantBandwidthUsed) > Shown(l.PeakBandwidthUsed)) {
        l.PeakBandwidthUsed = l.InstantBandwidthUsed;
      }
    });
    e = 17;
    // The start time and the counters cleared in the next step belong together: a new start with
    // old counters would credit the new interval with traffic of the last one.
    Attempt(st, e, [&] { st.IntervalStart = Now(st); });
    e = 18;
    Attempt(st, e, [&] {
      st.IntervalBytesSent = 0;
      st.IntervalConnections = 0;
    });
  }
  e = 19;

  Attempt(st, e, [&] {
    st.host->SetLight(Light::Green);
    st.host->StatisticsChanged();
  });
  e = 20;

  // Outside Attempt, so an exception from here reaches the caller. Nothing after it reads st, and
  // a restart during these events does not matter to this function.
  LetEventsRun(st);
}

}  // namespace pvx
