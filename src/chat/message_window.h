// The message window of a chat page: the forum's new messages, newest
// first, as the visitor may see them, then the participants table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "chat/state.h"

namespace pvx {

// "XX" followed by a visitor's public identifier: the name of his ignore
// check box; ticked, it arrives in a body as the code, "=" and "YES".
std::string IgnoreCode(const State& st, int slot);

// The ignore boxes that a request body names, gathered in one pass over it:
// a page with many participants and messages asks about each of them
// without searching the whole body again. Answers exactly as a plain
// search of the body would. `body` must outlive the object.
class IgnoreBoxes {
 public:
  explicit IgnoreBoxes(std::string_view body);
  IgnoreBoxes(const IgnoreBoxes&) = delete;
  IgnoreBoxes& operator=(const IgnoreBoxes&) = delete;

  // The body holds "XX" followed by `publicId`: the box is shown ticked.
  bool Names(std::string_view publicId) const;
  // The body holds "XX", `publicId` and "=YES": the sender is ignored.
  bool Ticked(std::string_view publicId) const;

 private:
  std::string_view body_;
  std::vector<std::string_view> named_;   // the characters after each "XX", sorted
  std::vector<std::string_view> ticked_;  // those followed by "=YES", sorted
  bool emptyTicked_ = false;              // the body holds "XX=YES"
};

// The message rows for visitor `slot` in `forum`, "</TABLE>", and the
// participants table. Records the forum's newest sequence number as the
// visitor's last-seen message. `body` is the request body, whose ticked
// ignore boxes are honoured. Lets events run (through the participants
// list); empty text on failure.
std::string AssembleMessageWindow(State& st, int forum, int slot, const std::string& body);

// The same, byte for byte and with the same effects, in pieces that share
// what the forum's other pages share (chat/page_parts.h): the message
// rows, and the participants table while nothing it shows has changed.
// Lets events run only where a participants table is built anew.
Pieces MessageWindowPieces(State& st, int forum, int slot, const std::string& body);

// The rows that came for visitor `slot` in `forum` since message `after`
// (or since his last-seen message, when that is newer), newest first, in
// pieces of the rows the forum's pages share. When there is any, records
// the forum's newest message as his last-seen one and returns true.
// `newest` receives the number the page shows up to afterwards. Lets no
// events run.
bool NewMessageRows(State& st, int forum, int slot, const std::string& body, double after, Pieces& out,
                    double& newest);

// The forum's participants table, with the boxes `body` ticks, as the
// message window appends it (shared where it still matches); the forum's
// recipient list is stored anew with it. Lets events run where the table
// is built anew.
Pieces ParticipantsPieces(State& st, int forum, const std::string& body);

}  // namespace pvx
