// The operator's removals and bans in force, and their file Palaverix.BAN
// in the working directory (its form: base/ban_format.h), rewritten whole
// at every change and read at start and at every restart, so that a
// restart lifts none of them.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/ban_format.h"

namespace pvx {

// The entries in force and what goes with them.
struct BanList {
  std::vector<BanRecord> records;  // oldest first
  int nextEntry = 1;
  // The UniqueIDs of removed visitors, with the end of their removal: their
  // next request gets the page that says so.
  struct RemovedId {
    int64_t until;
    int entry;  // the removal's
  };
  std::unordered_map<std::string, RemovedId> removedIds;
  // Why the file does not hold the entries in force: the cause of the last
  // write that failed, empty once one succeeded. Every write carries the
  // whole list, so the next one that succeeds brings the file up to date.
  std::string unsaved;
  // The file could be neither read nor moved aside: it is left as it is,
  // and nothing is written over it until it can be read.
  bool fileHeld = false;

  // Numbers and appends `r`; returns its entry.
  int Add(BanRecord r);
  // Drops what has expired at `now` (civil seconds); true when something
  // was dropped.
  bool DropExpired(int64_t now);
};

struct CoreState;

// Reads Palaverix.BAN of the working directory into st.Banned, dropping
// the entries whose time has passed (the file is then written anew) and
// telling the host each bad line. An entry read again keeps its number.
// No file: no entries. A file that cannot be read, or holds a line that is
// no entry, is never written over by a shorter list: it is moved aside
// (Palaverix.BAN.unread-<date>-<time>, named in the host's warning), the
// entries in memory stand with those the file's good lines add, and the
// file is written anew from them. While entries in memory are not yet in
// the file (a write failed), the file is not read: it is written instead.
void LoadBanFile(CoreState& st);
// Writes st.Banned's entries to Palaverix.BAN; false (the host told, and
// st.Banned.unsaved says why) when it could not be written, the old file
// then stays whole.
bool SaveBanFile(CoreState& st);
// When entries in force are not yet in the file, tries once more to write
// it, telling the host only when it succeeds: for the sweep, so that the
// file catches up once the disk has room.
void RetryBanFile(CoreState& st);

}  // namespace pvx
