// The operator's removals and bans, and their file Palaverix.BAN in the
// working directory: CR LF text, one entry a line, rewritten whole at every
// change and read at start and at every restart, so that a restart lifts
// none of them.
//
//   ; comment
//   Remove=20261221 013000,127.0.0.5,Alice
//   Ban=20261221 013000,127.0.0.9
//   Ban=UntilLifted,::1
//
// "Remove=" refuses a name and an address at login until its time, "Ban="
// every request from an address until its time or until lifted. The time
// is the server's local clock in the user table's form. In a name, "%",
// CR and LF are written as %25, %0D and %0A. A line that is none of these
// is left out (and told); an entry whose time has passed is dropped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pvx {

inline constexpr const char* kBanFileName = "Palaverix.BAN";

struct BanRecord {
  int entry = 0;       // numbered from 1 while the server runs; not in the file
  bool removal = false;  // "Remove=": a name and an address; else an address
  std::string name;    // removals only
  std::string address;
  int64_t until = 0;   // civil seconds (base/datetime.h); 0: until lifted (bans only)
  bool operator==(const BanRecord&) const = default;
};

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

// The file's text for `records` (CR LF lines, a comment first).
std::string BanFileText(const std::vector<BanRecord>& records);

// The entries of `text`, numbered from 1; each line that is no entry goes
// to `bad` as "Palaverix.BAN line N: <line>: <why>".
std::vector<BanRecord> ParseBanFile(std::string_view text, std::vector<std::string>* bad = nullptr);

}  // namespace pvx
