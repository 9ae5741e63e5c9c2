// Forum messages: storing a message into a forum's history, and finding
// which visitors a chat request addresses privately.
#pragma once

#include <string>

#include "chat/state.h"

namespace pvx {

// "Q" followed by a visitor's public identifier: the value of his entry in
// the recipient list, and the unit of a message's private addressing.
std::string PrivateCode(const State& st, int slot);

// Stores a message as the newest of forum `Forum_ID`, dropping the oldest
// when the history is full. `Index` is the sender's serving socket (0 for
// the operator), `CurrentUser` his user slot (0 for the operator).
// `XPrivate` is empty (to everyone), a run of PrivateCodes, or "ADMIN".
// On failure (a forum outside the tables, a slot outside the user table)
// nothing is stored and a diagnostic block is appended.
void AddForumMessage(State& st, int Index, int Forum_ID, const std::string& UserName,
                     const std::string& Message, const std::string& XPrivate,
                     int CurrentUser);

// The PrivateCodes of every visitor whose code occurs in `BHead`, run
// together in slot order; empty for a message to everyone. The scan covers
// every user slot, whatever the forum.
std::string FindPrivateCodes(State& st, const std::string& BHead);

}  // namespace pvx
