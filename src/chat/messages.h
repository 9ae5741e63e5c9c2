// Forum messages: storing a message into a forum's history, and finding
// which visitors a chat request addresses privately.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
// The same with the sender's address as his request was read with
// (net/remote_host.h RequestFrom).
void AddForumMessage(State& st, const std::string& Address, int Forum_ID, const std::string& UserName,
                     const std::string& Message, const std::string& XPrivate,
                     int CurrentUser);

// A message taken out of a forum's store: who sent it (as the chat page
// shows him) and its text.
struct DeletedMessage {
  int forum = 0;
  int64_t number = 0;
  std::string sender, text;
};

// Takes message `number` (its sequence number, as kSequence holds it) out
// of forum `forum`'s store; the later ones move down a slot, keeping their
// numbers, so that what each visitor has seen stays as it was. When it was
// the newest, the forum keeps its number (slot 0's kSequence) until the
// next message, which goes on from there: nobody who saw it misses that
// one. False: no such forum or message (nothing changed).
bool DeleteForumMessage(State& st, int forum, int64_t number, DeletedMessage* deleted = nullptr);

// Takes every stored message of every visitor named `name` (each of his
// sessions) out of every forum; the messages taken, oldest first by forum.
std::vector<DeletedMessage> DeleteMessagesOf(State& st, const std::string& name);

// The PrivateCodes of every visitor whose code occurs in `BHead`, run
// together in slot order; empty for a message to everyone. The scan covers
// every user slot, whatever the forum.
std::string FindPrivateCodes(State& st, const std::string& BHead);

}  // namespace pvx
