// The whole server's tables: the statistics' and everything below them
// (stats/stats_state.h, net/pool_state.h, core/state.h), with the limits on
// what visitors send on top. One State is the program's memory: it is
// handed round by reference, never copied; chat/ and every floor above
// take it whole.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "chat/former_visitors.h"
#include "chat/page_parts.h"
#include "core/limits.h"
#include "rules/post_rules.h"
#include "rules/request_counts.h"
#include "net/remote_host.h"
#include "stats/stats_state.h"

namespace pvx {

struct State;
class ChangeSink;

// A chat page's "Listen" that waits for something new (http/waits.h
// answers it); its connection waits outside the pool.
struct WaitingListen {
  int index = 0;        // its serving socket
  uint64_t serial = 0;  // the socket's connection number
  int slot = 0;
  std::string uniqueId;
  int forum = 0;
  std::string body;     // the request body as filtered: ignore boxes, recipient
  double after = 0;     // the newest message its page shows
  uint32_t since = 0;   // tick when it began to wait
  uint64_t participants = 0;  // the forum's participants version then
  RequestFrom from;     // where its request came from, as dispatch read it
};

struct WaitingListens {
  std::list<WaitingListen> held;  // oldest first
  std::unordered_map<std::string, std::list<WaitingListen>::iterator> byVisitor;  // by UniqueID
  // By forum: who is in it, as last looked at, and a number that grows at
  // every change of that.
  std::vector<std::string> signature;
  std::vector<uint64_t> version;
};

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

  // Visitors' recent messages, for the rules of rules/post_rules.h, and
  // the messages those rules refused since start-up.
  PostHistory Posts;
  RefusalCounts Refused;

  // The parts the chat pages of a forum share (see page_parts.h): checked
  // against the tables at every use, so nothing else has to keep it.
  SharedPageParts PageParts;

  // The waiting "Listen"s, and how chat/ reaches their handler above it:
  // a forum's messages or participants changed; a restart answers all.
  WaitingListens Waits;
  struct {
    void (*forumChanged)(State&, int forum) = nullptr;
    void (*answerAll)(State&) = nullptr;
  } WaitHooks;
  // Rises at every change of the forum list while the server runs (a
  // forum added, renamed or deleted): what counted by forum index across
  // a point that let events run compares it.
  uint64_t ForumChanges = 0;
  // Told of the forums' changes (chat/change_sink.h), or none; and the
  // latest trouble of the store on disk, for the console to show.
  ChangeSink* Changes = nullptr;
  std::string StoreTrouble;
};

// Sizes and fills every floor's tables (InitializeCore, InitializePool,
// and the recent messages emptied), at every start and restart; the
// counters stay.
void InitializeServer(State& st);

}  // namespace pvx
