// The live statistics figures.
#pragma once

#include "stats/stats_state.h"

namespace pvx {

void UpdateStatistics(StatsState& st);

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
