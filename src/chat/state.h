// The whole server's tables: the statistics' and everything below them
// (stats/stats_state.h, net/pool_state.h, core/state.h), with the limits on
// what visitors send on top. One State is the program's memory: it is
// handed round by reference, never copied; chat/ and every floor above
// take it whole.
#pragma once

#include "chat/former_visitors.h"
#include "core/limits.h"
#include "core/post_rules.h"
#include "stats/stats_state.h"

namespace pvx {

struct State : StatsState {
  // The server of `host` and `sockets`, which must outlive it.
  using StatsState::StatsState;

  // Requests with UniqueIDs that no visitor holds, by visitor address.
  UnknownIdCounts UnknownIds;
  // The UniqueIDs of visitors gone, and why; a restart keeps it and adds
  // every visitor of the tables it empties.
  FormerVisitors Former;
  // Chat pages asked for with nothing to post, by visitor.
  ListenCounts Listens;

  // Visitors' recent messages, for the rules of core/post_rules.h, and
  // the messages those rules refused since start-up.
  PostHistory Posts;
  RefusalCounts Refused;

  // Rises at every change of the forum list while the server runs (a
  // forum added, renamed or deleted): what counted by forum index across
  // a point that let events run compares it.
  uint64_t ForumChanges = 0;
};

// Sizes and fills every floor's tables (InitializeCore, InitializePool,
// and the recent messages emptied), at every start and restart; the
// counters stay.
void InitializeServer(State& st);

}  // namespace pvx
