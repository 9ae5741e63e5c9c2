// The participants list of a chat page, and the idle time-out of visitors.
#pragma once

#include <string>

#include "server/state.h"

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

}  // namespace pvx
