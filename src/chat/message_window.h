// The message window of a chat page: the forum's new messages, newest
// first, as the visitor may see them, then the participants table.
#pragma once

#include <string>

#include "server/state.h"

namespace pvx {

// "XX" followed by a visitor's public identifier: the name of his ignore
// check box; ticked, it arrives in a body as the code, "=" and "YES".
std::string IgnoreCode(const State& st, int slot);

// The message rows for visitor `slot` in `forum`, "</TABLE>", and the
// participants table. Records the forum's newest sequence number as the
// visitor's last-seen message. `body` is the request body, whose ticked
// ignore boxes are honoured. Lets events run (through the participants
// list); empty text on failure.
std::string AssembleMessageWindow(State& st, int forum, int slot, const std::string& body);

}  // namespace pvx
