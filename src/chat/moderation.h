// Moderation: the visitors online, logging one off, removing or muting
// one for a while, and banning an address or a network. Removals, mutes
// and bans are kept in Palaverix.BAN in the working directory
// (core/ban_file.h): read at start and at every restart, written at every
// change, so a restart lifts none of them. Everything runs on the
// engine's one thread.
#pragma once

#include <string>
#include <vector>

#include "base/datetime.h"
#include "chat/state.h"

namespace pvx {

// A visitor logged in now.
struct OnlineVisitor {
  std::string name;  // as he typed it
  int forum;
  int idleSeconds;   // since his last request
  std::string address;
  std::vector<std::string> loginFields;  // optional fields 1.., as given
};
std::vector<OnlineVisitor> OnlineVisitors(const State& st);

// Logs the visitor off as the sweep does an idle one (the others see him
// leave; the visitors' log notes it). False: nobody of that name is online.
bool LogOffVisitor(State& st, const std::string& name);

// Logs every visitor of that name off and refuses the name and each of
// their addresses at login for `minutes` (1 or more); their next request
// gets a page saying they were removed. False: not online, or minutes < 1.
bool RemoveVisitor(State& st, const std::string& name, int minutes);

// Refuses the messages of every visitor of that name, and of each of their
// addresses, for `minutes` (1 or more); they read on as before. False: not
// online, or minutes < 1.
bool MuteVisitor(State& st, const std::string& name, int minutes);
// When the visitor of `slot` may write again, if he is muted now (civil
// seconds); 0 when he is not.
int64_t MutedUntil(State& st, int slot);

// Refuses logins and requests from `address` for `hours`; 0: until
// lifted. `address` is an address or a network ("203.0.113.0/24", at most
// /16 for IPv4 and /32 for IPv6: base/address.h). Visitors logged in from
// it are logged off. False: neither, or hours < 0.
bool BanAddress(State& st, const std::string& address, int hours);

// A removal or a mute (name and address) or a ban (address, empty name).
struct BanEntry {
  int entry;  // stable while the server runs: LiftBan's argument
  std::string name;
  std::string address;
  DateTime until;    // meaningless when untilLifted
  bool untilLifted;
  bool mute = false;
};
// The entries in force now, oldest first.
std::vector<BanEntry> Bans(const State& st);
// False: no such entry.
bool LiftBan(State& st, int entry);

// Reads Palaverix.BAN into the state, dropping expired entries, as start
// and restart do (core/ban_file.h).
void LoadBans(State& st);

// Whether `address` is banned now, alone or in a network (every request
// from it refused).
bool AddressBanned(State& st, const std::string& address);
// Why a login under `name` from `address` is refused now, if it is.
enum class LoginBar { kNone, kRemoved, kBanned };
LoginBar LoginRefused(State& st, const std::string& name, const std::string& address);
// Whether `uniqueId` belonged to a visitor removed and still refused.
bool WasRemoved(State& st, const std::string& uniqueId);

// The pages that turn a removed visitor and a banned address away (the
// language file's "Removed=" and "Banned=").
std::string RemovedPage(const State& st);
std::string BannedPage(const State& st);

}  // namespace pvx
