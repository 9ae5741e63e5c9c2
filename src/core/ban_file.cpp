/*
 * Holds the removals and bans in memory and keeps their file in step with them. Loading takes one
 * of four ways: write memory over a file known to be behind, set a partly unreadable file aside
 * and merge what could be read, merge a file that has become readable again, or, in the plain
 * case, let the file replace the list. `unsaved` and `fileHeld` choose between them and carry over
 * from one call to the next. Saving writes the whole list each time, and the retry catches up
 * after a failed write.
 */
#include "core/ban_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/datetime.h"
#include "base/files.h"
#include "core/state.h"

namespace pvx {

int BanList::Add(BanRecord r) {
  r.entry = nextEntry++;
  records.push_back(std::move(r));
  return records.back().entry;
}

bool BanList::DropExpired(int64_t now) {
  const size_t before = records.size();
  // An end of 0 means no end. Otherwise the entry is gone at the very second it ends: one until
  // 1000 is dropped at 1000.
  std::erase_if(records, [now](const BanRecord& r) { return r.until != 0 && r.until <= now; });
  std::erase_if(removedIds, [now](const auto& id) { return id.second.until <= now; });
  // Only the records count here, as they alone are written to the file; dropped UniqueIDs call for
  // no new write.
  return records.size() != before;
}

namespace {

// The entry number is left out, since this comparison is what decides whether a line read again
// gets its old number back.
bool SameEntry(const BanRecord& a, const BanRecord& b) {
  return a.removal == b.removal && a.mute == b.mute && a.name == b.name && a.address == b.address && a.until == b.until;
}

// Moves the file aside under a name no file has yet, which `aside` then
// holds; empty when it could not be moved.
Status MoveAside(CoreState& st, std::string& aside) {
  const DateTime t = st.host->Now();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  const std::string base = std::string(kBanFileName) + ".unread-" + std::string(stamp);
  Status status;
  // Only a name already taken leads to the next, with "-2", "-3" up to "-20" added; another error
  // would meet every name alike and ends the search.
  for (int n = 1; n <= 20; ++n) {
    aside = n == 1 ? base : base + "-" + std::to_string(n);
    status = RenameNoReplace(kBanFileName, aside);
    if (status.ok()) return status;
    if (status.error != EEXIST) break;
  }
  aside.clear();
  return status;
}

// Adds the entries of `read` that the list does not hold yet.
void AddUnknown(BanList& list, std::vector<BanRecord>& read) {
  // The list grows as the loop runs, so a line that stands twice in the file is added once.
  for (BanRecord& r : read) {
    const bool known = std::any_of(list.records.begin(), list.records.end(),
                                   [&r](const BanRecord& old) { return SameEntry(old, r); });
    if (!known) list.Add(std::move(r));
  }
}

}  // namespace

void LoadBanFile(CoreState& st) {
  BanList& list = st.Banned;
  const std::string file = kBanFileName;
  // Reading now would drop the entries that a failed write left in memory only. A held file is let
  // through, because reading it is the only way its hold ends.
  if (!list.unsaved.empty() && !list.fileHeld) {
    st.host->Warning(file + ": not read again, since the removals and bans in force are not all in it yet (" +
                     list.unsaved + "); it is written from them instead");
    list.DropExpired(CivilSeconds(st.host->Now()));
    SaveBanFile(st);
    return;
  }
  std::string text;
  std::vector<BanRecord> read;
  std::vector<std::string> bad;
  const Status status = ReadFile(kBanFileName, text);
  if (status.ok()) read = ParseBanFile(text, &bad);
  for (const std::string& line : bad) st.host->Warning(line);
  // A missing file is no failure: it reads as an empty list, and the plain case below then empties
  // the records.
  const bool unread = !status.ok() && status.error != ENOENT;
  if (unread || !bad.empty()) {
    // What the file holds is not all known: the operator's text is kept
    // aside, and nothing in force is dropped for its sake.
    const std::string what = unread ? "could not be read (" + status.Text() + ")"
                                    : std::to_string(bad.size()) + (bad.size() == 1 ? " line" : " lines") +
                                          " of it could not be read";
    std::string aside;
    const Status moved = MoveAside(st, aside);
    if (!moved.ok()) {
      list.fileHeld = true;
      st.host->Warning(file + ": " + what + ", and it could not be moved aside (" + moved.Text() +
                       "): it is left as it is and not written until it can be read; the removals and bans "
                       "in memory stand");
    } else {
      list.fileHeld = false;
      st.host->Warning(file + ": " + what + "; it was moved aside to " + aside +
                       ", and the removals and bans in memory stand with those it could be read for");
    }
    AddUnknown(list, read);
    list.DropExpired(CivilSeconds(st.host->Now()));
    // Without a name the move failed and the file is held, so a save would only be refused.
    if (!aside.empty()) SaveBanFile(st);
    return;
  }
  if (list.fileHeld) {
    // Readable again: what was decided meanwhile stands beside it.
    list.fileHeld = false;
    AddUnknown(list, read);
    list.DropExpired(CivilSeconds(st.host->Now()));
    SaveBanFile(st);
    return;
  }
  // Here the file has the say: an entry in memory that it no longer holds is dropped. The new list
  // is built apart because the old one is still searched for entry numbers.
  std::vector<BanRecord> kept;
  for (BanRecord& r : read) {
    const auto same = std::find_if(list.records.begin(), list.records.end(),
                                   [&r](const BanRecord& old) { return SameEntry(old, r); });
    // The number must survive a reload, since `removedIds` refers to its removal by it.
    r.entry = same != list.records.end() ? same->entry : list.nextEntry++;
    kept.push_back(std::move(r));
  }
  list.records = std::move(kept);
  if (list.DropExpired(CivilSeconds(st.host->Now()))) SaveBanFile(st);
}

bool SaveBanFile(CoreState& st) {
  BanList& list = st.Banned;
  // A held file turns the save into a refusal, which is recorded in `unsaved` like a failed write,
  // so the entries count as not yet in the file.
  const Status status =
      list.fileHeld ? Status::Refused(std::string("write ") + kBanFileName,
                                      "the file could not be read, and it is not written over")
                    : ReplaceFile(kBanFileName, BanFileText(list.records));
  if (status.ok()) {
    list.unsaved.clear();
    return true;
  }
  list.unsaved = status.Text();
  st.host->Warning(std::string(kBanFileName) + ": could not be written (" + status.Text() + ")");
  return false;
}

void RetryBanFile(CoreState& st) {
  BanList& list = st.Banned;
  // Writes directly and not through SaveBanFile, which would warn the operator at each failed try.
  if (list.unsaved.empty() || list.fileHeld) return;
  // A failure again was told at the first one and is still held in
  // `unsaved`: nothing new to tell.
  if (!ReplaceFile(kBanFileName, BanFileText(list.records)).ok()) return;
  list.unsaved.clear();
  st.host->Warning(std::string(kBanFileName) + ": written, with the removals and bans that could not be written before");
}

}  // namespace pvx
