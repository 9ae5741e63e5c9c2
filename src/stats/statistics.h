// The live statistics figures.
#pragma once

#include "stats/stats_state.h"

namespace pvx {

void UpdateStatistics(StatsState& st);

// Adds a reading of the figures to st.Samples, with the `visitors` logged
// in now and the messages `refused` since start-up as the caller counts
// them; a changed "TestSampleMinuteMs=" starts the samples anew. Lets no
// events run.
void SampleFigures(StatsState& st, int visitors, const RefusalCounts& refused);

// The figures of the statistics as they stand now, worked out afresh from
// the counts (not from the labels, which an update writes now and then):
// right from the first second. The peaks are the labels' or, when higher,
// the current figure; `visitors` is given by the caller, who counts the
// visitors logged in.
struct CurrentFigures {
  double connections = 0, connectionsPerHour = 0, averageResponse = 0, totalVisitors = 0, averageStay = 0,
         visitors = 0, peakVisitors = 0, megabytes = 0, bandwidthKbps = 0, instantConnectionsPerHour = 0,
         instantBytes = 0, instantBandwidthKbps = 0, peakBandwidthKbps = 0;
};
CurrentFigures FiguresNow(const StatsState& st, int visitors, const DateTime& now);
// The figure `label` of kStatisticsCaptions as the console writes it:
// thousands separated, never blank, fractions with a leading 0.
std::string FigureText(const CurrentFigures& f, const char* label);

// The thirteen figures with the captions shown beside them, in the order
// the window shows them; the last kInstantStatistics stand under "Instant
// Average".
struct StatisticsCaption {
  std::string StatisticsLabels::*label;
  const char* name;     // the label's name
  const char* caption;  // the caption beside it
};
inline constexpr int kInstantStatistics = 4;
extern const StatisticsCaption kStatisticsCaptions[13];

}  // namespace pvx
