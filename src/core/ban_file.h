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
// No file: no entries.
void LoadBanFile(CoreState& st);
// Writes st.Banned's entries to Palaverix.BAN; false (the host told) when
// it could not be written, the old file then stays whole.
bool SaveBanFile(CoreState& st);

}  // namespace pvx
