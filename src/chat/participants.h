// The participants list of a chat page, and the idle time-out of visitors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chat/page_parts.h"
#include "chat/state.h"

namespace pvx {

// The participants table of `forum`, three to a row, each with an ignore
// box (ticked when `body` carries it), name, login details and idle time;
// stores the forum's recipient list in ForumStatus field 4. Frees every
// visitor (of any forum) idle longer than IdleLimit, with a notice cell.
// Lets events run once per listed participant; a participant whose slot
// changed meanwhile is left out. Empty text on failure, and also when a
// restart rebuilt the tables meanwhile.
std::string CreateForumUsersList(State& st, int forum, const std::string& body);
// The same, appended to `out`, which is left as it was where the list
// comes out empty.
void AppendForumUsersList(State& st, int forum, const std::string& body, std::string& out);

// The participants table of `forum` as AppendForumUsersList builds it for
// a body that ticks no box (the same work, time-outs and recipient list
// included), into `table`, with `boxes`, where each listed participant's
// box would take its tick, and `timedOut`, whether it timed anyone out.
// False, `table` and `boxes` empty, where the list comes out empty.
bool BuildSharedUsersTable(State& st, int forum, std::string& table, std::vector<SharedPageParts::Box>& boxes,
                           bool& timedOut);
// The user table remembers the shown forms of the name of every visitor
// of `listed` that a list shows, so that a list built now filters none.
bool RemembersShownNames(const State& st, const std::vector<SharedPageParts::ListKey::Slot>& listed);

// Takes the visitor of `slot` out of the participant count (ForumStatus
// field 0) of the forum his forum field names, when that is a forum of the
// list; the count never falls below 0. The sweep's recount stays the
// authority; this keeps the count right in between.
void LeaveForumCount(State& st, int slot);

// Times out the visitor of `slot`, idle past IdleLimit (or `idle` seconds,
// unless it is negative) at `now` (civil seconds): books his stay in the
// statistics, counts him off, writes his log-off line with the forum he is
// in (-1 for none) unless "No Logs" is chosen, takes him out of his forum's
// count, keeps his UniqueID as gone for `why` and frees the slot. Lets no
// events run. False (and nothing done) when the slot's times cannot be
// read.
bool LogOffIdleVisitor(State& st, int slot, int64_t now, int64_t idle = -1, GoneWhy why = GoneWhy::kTimedOut);
// The forum the visitor of `slot` is in: his forum field as a number, -1
// for none (empty).
int ForumOf(const State& st, int slot);

}  // namespace pvx
