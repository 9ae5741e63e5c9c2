// What the chat pages of a forum share, built once and handed to every
// page that shares it as immutable pieces: the participants table and the
// recipient list, and the rows of the forum's messages.
//
// Invariants (the whole of what makes a shared part safe to hand out):
// - A forum's participants table is exactly the table the participants
//   list builds now for a request body that ticks no box (each box's tick
//   is put in by the page, at the offset kept for it), and its recipient
//   list exactly the list that build stores, as long as ListMatches says
//   so. ListMatches compares, at every use, everything the build read
//   against the tables as they are then: the generation, the second of the
//   host's clock, IdleLimit, the scan bound, the login fields' names and
//   count, the language texts of a cell, and for every slot the scan finds
//   (slots idle past the limit or in the forum) its public identifier,
//   name, login and last-request times, login details and whether it has
//   a UniqueID (the table shows nothing else of a slot; a slot that the
//   scan finds and that is not idle past the limit is in the forum). Nothing outside has to report a change: a change anywhere the
//   build looked makes the part unused, and the next page builds it anew.
// - A participants part is stored only from a build that timed nobody out
//   and whose every listed name the user table remembers in its shown
//   forms (so that a build now would filter no name again), under the key
//   read before the build: whatever a yield of the build changes, and
//   keeps changed, makes the part unused at the next page. The key read
//   before must also still match after the build, or nothing is stored. A
//   change that a later yield of the same build undoes again is not seen;
//   while a page lets events run no other request is handled (arrivals
//   wait), so only timers and the operator's commands run there.
// - A forum's message rows are the rows of every stored message, newest
//   first, unmarked, each split where a private mark goes, as long as the
//   forum's count, senders and texts are those compared by RowsMatch, and
//   the rows' times are shown, and are those stored, as they were.
//   Which rows a visitor sees is decided for each page from the table.
// - Everything runs on the engine's thread; pieces handed out stay valid
//   however the parts change afterwards (they share the text, never
//   borrow it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/datetime.h"

namespace pvx {

struct CoreState;

// The slots the participants list examines: every slot that has held a
// visitor since the user table was sized, whatever the forums' capacities
// (a forum's visitor may sit in any slot).
int ParticipantsScanBound(const CoreState& st);

class SharedPageParts {
 public:
  // What a participants table was built from.
  struct ListKey {
    struct Slot {
      int slot = 0;
      std::string uniqueId, publicId, name, loginTime, lastRequest, forum;
      std::vector<std::string> details;
      bool operator==(const Slot&) const = default;
    };
    uint64_t generation = 0;
    DateTime now;
    int idleLimit = 0, bound = 0, lastLoginField = 0;
    std::vector<std::string> fieldNames;
    std::vector<std::string> texts;
    std::vector<Slot> listed;
    bool operator==(const ListKey&) const = default;
  };
  // Where a listed participant's ignore box takes " CHECKED".
  struct Box {
    size_t offset = 0;
    std::string publicId;
  };
  struct List {
    ListKey key;
    std::shared_ptr<const std::string> table, recipients;
    std::vector<Box> boxes;  // by offset
  };
  // The rows of a forum's stored messages, newest first; row k (message
  // count - k) is [start, end) of `text`, its mark going at `mark`.
  struct Rows {
    std::vector<std::string> senders, texts;  // by message 1..count, at [n - 1]
    // Whether each row shows when it was stored, and those times (by
    // message, empty without them).
    bool withTimes = false;
    std::vector<std::string> times;
    std::shared_ptr<const std::string> text;
    struct Row {
      size_t start = 0, mark = 0, end = 0;
    };
    std::vector<Row> rows;  // by message 1..count, at [n - 1]
  };

  // The key of `forum`'s participants table as the tables hold it now.
  static ListKey ReadListKey(const CoreState& st, int forum);

  // A table built from `key` is the table the participants list would
  // build now for `forum` (see the rules above).
  bool ListMatches(const CoreState& st, int forum, const ListKey& key) const;
  // The forum's shared participants part, when ListMatches; else null.
  const List* MatchingList(const CoreState& st, int forum) const;
  void StoreList(int forum, List list);
  // The forum's participants part as stored, whether it matches or not.
  const List* StoredList(int forum) const;
  // The forum's shared rows, when they match the stored messages; else null.
  const Rows* MatchingRows(const CoreState& st, int forum) const;
  void StoreRows(int forum, Rows rows);
  // Forgets every part.
  void Clear();

 private:

  std::vector<std::unique_ptr<List>> lists_;  // by forum
  std::vector<std::unique_ptr<Rows>> rows_;   // by forum
};

}  // namespace pvx
