/*
 * Lists the visitors online and carries out log-offs, removals, mutes and address bans. All three
 * kinds of refusal are records in st.Banned, told apart by flags: a ban has neither, a removal has
 * removal set, a mute has removal and mute set. Commands that add a record first drop expired
 * ones, then save the ban file and call SettingsChanged once after their changes. The checks made
 * at login, on requests and on messages read the records and compare times themselves, so an
 * expired record has no effect even before it is dropped.
 */
#include "chat/moderation.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/address.h"
#include "chat/participants.h"
#include "core/ban_file.h"
#include "core/notice_page.h"
#include "base/text.h"

namespace pvx {

namespace {

int64_t NowSeconds(State& st) { return CivilSeconds(st.host->Now()); }

// The names compare as logins do: spaces at both ends left out, letters in
// any case.
std::string NameKey(std::string_view name) { return AsciiUpper(TrimSpaces(name)); }

int LastSlot(const State& st) { return st.UserTable.LastVisitorSlot(st.UserSlotCount); }

// A slot whose login is complete.
bool Online(const State& st, int slot) {
  return !st.UserTable.at(kUniqueId, slot).empty() && !st.UserTable.at(kLoginTime, slot).empty();
}

// Logs the visitor of `slot` off as the sweep does, his stay counted to his
// last request.
void LogOff(State& st, int slot, int64_t now) {
  // A last request later than now, as after the clock was set back, counts as no idle time rather
  // than a negative one.
  int64_t last = now;
  ParseStoredDateTime(st.UserTable.at(kLastRequest, slot), last);
  if (!LogOffIdleVisitor(st, slot, now, std::max<int64_t>(0, now - last), GoneWhy::kLoggedOff)) {
    // Reached when LogOffIdleVisitor reports false. The unique identifier has to be noted before
    // Free gives the slot up.
    st.Former.Note(st.UserTable.at(kUniqueId, slot), GoneWhy::kLoggedOff, st.host->TickMs());
    st.UserTable.Free(slot);
  }
}

// The slots of the visitors online under `name`.
std::vector<int> SlotsNamed(const State& st, const std::string& name) {
  std::vector<int> slots;
  const std::string key = NameKey(name);
  // A blank name matches nobody; without this it would match visitors whose stored name is blank.
  if (key.empty()) return slots;
  for (int slot = 1; slot <= LastSlot(st); ++slot) {
    if (Online(st, slot) && NameKey(st.UserTable.at(kUserName, slot)) == key) slots.push_back(slot);
  }
  return slots;
}

// Expired entries leave the list (and the file).
void Expire(State& st) {
  if (st.Banned.DropExpired(NowSeconds(st))) SaveBanFile(st);
}

std::string RefusalPage(const State& st, std::string_view title, const std::string& text) {
  return NoticePage(st, title, text);
}

}  // namespace

std::vector<OnlineVisitor> OnlineVisitors(const State& st) {
  std::vector<OnlineVisitor> out;
  const int64_t now = CivilSeconds(st.host->Now());
  for (int slot = 1; slot <= LastSlot(st); ++slot) {
    if (!Online(st, slot)) continue;
    OnlineVisitor v;
    v.name = st.UserTable.at(kUserName, slot);
    const std::string& forumText = st.UserTable.at(kForum, slot);
    // -1 stands for a visitor with no forum stored, since 0 is itself a forum number.
    v.forum = forumText.empty() ? -1 : ReadInt(forumText);
    int64_t last = now;
    ParseStoredDateTime(st.UserTable.at(kLastRequest, slot), last);
    v.idleSeconds = int(std::clamp<int64_t>(now - last, 0, INT32_MAX));
    v.address = st.UserTable.Address(slot);
    for (int j = 1; j <= st.LastLoginField && st.UserTable.Holds(LoginFieldColumn(j), slot); ++j) {
      v.loginFields.push_back(st.UserTable.at(LoginFieldColumn(j), slot));
    }
    out.push_back(std::move(v));
  }
  return out;
}

bool LogOffVisitor(State& st, const std::string& name) {
  // The slots are collected before the first log-off, so the search does not run over a table that
  // is changing under it.
  const std::vector<int> slots = SlotsNamed(st, name);
  const int64_t now = NowSeconds(st);
  for (const int slot : slots) LogOff(st, slot, now);
  return !slots.empty();
}

bool RemoveVisitor(State& st, const std::string& name, int minutes) {
  if (minutes < 1) return false;
  const std::vector<int> slots = SlotsNamed(st, name);
  if (slots.empty()) return false;
  Expire(st);
  const int64_t now = NowSeconds(st);
  // Widened before multiplying, so a large number of minutes cannot overflow an int. 30 minutes
  // give now + 1800.
  const int64_t until = now + int64_t(minutes) * 60;
  for (const int slot : slots) {
    BanRecord r;
    r.removal = true;
    r.name = st.UserTable.at(kUserName, slot);
    r.address = st.UserTable.Address(slot);
    r.until = until;
    const int entry = st.Banned.Add(std::move(r));
    // Ties the unique identifier to its record: WasRemoved reads the end time here, and LiftBan
    // finds the identifier by the entry number. This has to come before LogOff, which can free the
    // slot the identifier is read from.
    st.Banned.removedIds[st.UserTable.at(kUniqueId, slot)] = {until, entry};
    LogOff(st, slot, now);
  }
  SaveBanFile(st);
  st.host->SettingsChanged();
  return true;
}

bool MuteVisitor(State& st, const std::string& name, int minutes) {
  if (minutes < 1) return false;
  const std::vector<int> slots = SlotsNamed(st, name);
  if (slots.empty()) return false;
  Expire(st);
  const int64_t until = NowSeconds(st) + int64_t(minutes) * 60;
  for (const int slot : slots) {
    BanRecord r;
    // Both flags are needed: removal keeps AddressBanned from treating the record as a ban, and
    // mute keeps LoginRefused from turning the visitor away. He is not logged off and gets no
    // entry in removedIds.
    r.removal = r.mute = true;
    r.name = st.UserTable.at(kUserName, slot);
    r.address = st.UserTable.Address(slot);
    r.until = until;
    st.Banned.Add(std::move(r));
  }
  SaveBanFile(st);
  st.host->SettingsChanged();
  return true;
}

// A mute applies when either the name or the address matches, so changing one of them does not end
// it. Of several that match, the latest end counts: with ends at 1000 and 1600 and now at 900, the
// result is 1600. Empty names and addresses match nothing.
int64_t MutedUntil(State& st, int slot) {
  if (st.Banned.records.empty()) return 0;
  const int64_t now = NowSeconds(st);
  const std::string key = NameKey(st.UserTable.at(kUserName, slot));
  const std::string address = st.UserTable.Address(slot);
  int64_t until = 0;
  for (const BanRecord& r : st.Banned.records) {
    if (!r.mute || r.until <= now) continue;
    if ((!key.empty() && NameKey(r.name) == key) || (!address.empty() && r.address == address)) {
      until = std::max(until, r.until);
    }
  }
  return until;
}

bool BanAddress(State& st, const std::string& typed, int hours) {
  // The canonical form is what gets parsed and stored. Nothing has changed yet when a bad range or
  // negative hours return false.
  const std::string address = CanonicalRange(TrimSpaces(typed));
  const std::optional<AddressRange> range = ParseAddressRange(address);
  if (hours < 0 || !range) return false;
  Expire(st);
  const int64_t now = NowSeconds(st);
  BanRecord r;
  r.address = address;
  // An end of 0 means until lifted, so checks on bans must test for 0 before comparing with now. 2
  // hours give now + 7200.
  r.until = hours == 0 ? 0 : now + int64_t(hours) * 3600;
  st.Banned.Add(std::move(r));
  for (int slot = 1; slot <= LastSlot(st); ++slot) {
    if (!Online(st, slot)) continue;
    // A visitor whose stored address does not parse stays logged in.
    const std::optional<IpAddress> from = ParseIpAddress(st.UserTable.Address(slot));
    if (from && range->Contains(*from)) LogOff(st, slot, now);
  }
  SaveBanFile(st);
  st.host->SettingsChanged();
  return true;
}

std::vector<BanEntry> Bans(const State& st) {
  std::vector<BanEntry> out;
  const int64_t now = CivilSeconds(st.host->Now());
  for (const BanRecord& r : st.Banned.records) {
    // The state is const here, so expired records are passed over, not dropped.
    if (r.until != 0 && r.until <= now) continue;
    out.push_back(
        {r.entry, r.name, r.address, r.until == 0 ? DateTime{} : FromCivilSeconds(r.until), r.until == 0, r.mute});
  }
  return out;
}

// Clears two places, because LoginRefused reads the records while WasRemoved reads removedIds.
// Erasing from removedIds first leaves the iterator into the records valid. An unknown entry
// changes nothing and writes no file.
bool LiftBan(State& st, int entry) {
  std::vector<BanRecord>& records = st.Banned.records;
  const auto it = std::find_if(records.begin(), records.end(), [entry](const BanRecord& r) { return r.entry == entry; });
  if (it == records.end()) return false;
  // A removed visitor's next request is no longer turned away as such.
  std::erase_if(st.Banned.removedIds, [entry](const auto& id) { return id.second.entry == entry; });
  records.erase(it);
  SaveBanFile(st);
  st.host->SettingsChanged();
  return true;
}

void LoadBans(State& st) { LoadBanFile(st); }

bool AddressBanned(State& st, const std::string& address) {
  if (address.empty() || st.Banned.records.empty()) return false;
  const std::optional<IpAddress> from = ParseIpAddress(address);
  if (!from) return false;
  const int64_t now = NowSeconds(st);
  return std::any_of(st.Banned.records.begin(), st.Banned.records.end(), [&](const BanRecord& r) {
    // Removals and mutes also carry an address but must not block requests from it. A ban is over
    // in the very second it ends.
    if (r.removal || (r.until != 0 && r.until <= now)) return false;
    const std::optional<AddressRange> range = ParseAddressRange(r.address);
    return range && range->Contains(*from);
  });
}

LoginBar LoginRefused(State& st, const std::string& name, const std::string& address) {
  if (st.Banned.records.empty()) return LoginBar::kNone;
  // Bans are tested first, so an address both banned and removed is reported as banned.
  if (AddressBanned(st, address)) return LoginBar::kBanned;
  const int64_t now = NowSeconds(st);
  const std::string key = NameKey(name);
  for (const BanRecord& r : st.Banned.records) {
    if (!r.removal || r.mute || r.until <= now) continue;
    // Either match is enough: a removed visitor who picks a new name is still refused from the
    // same address.
    if ((!key.empty() && NameKey(r.name) == key) || (!address.empty() && r.address == address)) {
      return LoginBar::kRemoved;
    }
  }
  return LoginBar::kNone;
}

bool WasRemoved(State& st, const std::string& uniqueId) {
  const auto it = st.Banned.removedIds.find(uniqueId);
  // The time is compared because an identifier can remain here after its removal has run out.
  return it != st.Banned.removedIds.end() && it->second.until > NowSeconds(st);
}

std::string RemovedPage(const State& st) { return RefusalPage(st, "Removed", st.LanguageText[kLangRemoved]); }
std::string BannedPage(const State& st) { return RefusalPage(st, "Banned", st.LanguageText[kLangBanned]); }

}  // namespace pvx
