/*
 * Keeps two tables in memory, sessions by token and failed sign-ins by address. No timer clears
 * them: entries expire when a call comes upon them, measured against the time the caller passes
 * in. When a table is full of live entries, one is given up for the newcomer. All ages come from
 * SecondsSince, so both tables follow the same clock rules.
 */
#include "console/sessions.h"

#include <algorithm>

#include "base/secrets.h"

namespace pvx {

int64_t SecondsSince(const ConsoleTime& then, const ConsoleTime& now) {
  // The unsigned difference stays right across a wrap: from tick 4294967000 to tick 704 it is
  // 1000, one second.
  const int64_t ticked = int64_t(uint32_t(now.tick - then.tick) / 1000);
  // The tick span starts over after about 49 days, where the civil span is the larger; a wall
  // clock set back shrinks the civil span, and the ticks then count. The result is never negative.
  return std::max(ticked, now.civil - then.civil);
}

std::string ConsoleSessions::Open(const ConsoleTime& now) {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    it = SecondsSince(it->second.last, now) >= kSessionIdleSeconds ? sessions_.erase(it) : std::next(it);
  }
  if (sessions_.size() >= kMaxSessions) {
    const auto oldest = std::max_element(sessions_.begin(), sessions_.end(), [&](const auto& a, const auto& b) {
      return SecondsSince(a.second.last, now) < SecondsSince(b.second.last, now);
    });
    sessions_.erase(oldest);
  }
  std::string token = randomToken_();
  // The CSRF token is a second draw, so it cannot be derived from the cookie's token.
  sessions_[token] = Session{randomToken_(), now};
  return token;
}

ConsoleSessions::Session* ConsoleSessions::Find(std::string_view token, const ConsoleTime& now) {
  // Every token is compared in constant time, so that the time taken tells
  // nothing about how much of a guessed token was right.
  Session* found = nullptr;
  std::string foundToken;
  for (auto& [key, session] : sessions_) {
    if (SameSecret(key, token)) {
      found = &session;
      foundToken = key;
    }
  }
  if (found == nullptr) return nullptr;
  // At exactly 1800 idle seconds the session is over; the check must come before `last` is moved
  // to now.
  if (SecondsSince(found->last, now) >= kSessionIdleSeconds) {
    sessions_.erase(foundToken);
    return nullptr;
  }
  found->last = now;
  return found;
}

void ConsoleSessions::Close(std::string_view token) {
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    if (SameSecret(it->first, token)) {
      sessions_.erase(it);
      return;
    }
  }
}

// Failures are stored in order of time, so dropping from the front can stop at the first that
// still counts.
bool SignInLimit::Prune(Entry& e, const ConsoleTime& now) {
  if (e.refused && SecondsSince(e.refusedAt, now) >= kSignInRefusalSeconds) {
    e.refused = false;
    e.failures.clear();
  }
  while (!e.failures.empty() && SecondsSince(e.failures.front(), now) >= kSignInWindowSeconds) {
    e.failures.pop_front();
  }
  return e.refused || !e.failures.empty();
}

bool SignInLimit::Refused(const std::string& address, const ConsoleTime& now) {
  const auto it = entries_.find(address);
  if (it == entries_.end()) return false;
  if (!Prune(it->second, now)) {
    entries_.erase(it);
    return false;
  }
  return it->second.refused;
}

void SignInLimit::MakeRoom(const ConsoleTime& now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    it = Prune(it->second, now) ? std::next(it) : entries_.erase(it);
  }
  if (entries_.size() < kMaxSignInAddresses) return;
  // Full of live entries: an address still only counting goes before a
  // refused one, the one with the oldest last failure first.
  const auto age = [&](const Entry& e) {
    // The deduction of 3600 sorts refused entries behind counting ones: at 600 seconds each, a
    // counting entry stays at 600 and a refused one gets -3000. back() has an element, since Prune
    // has left only entries that are refused or have failures.
    return SecondsSince(e.refused ? e.refusedAt : e.failures.back(), now) - (e.refused ? kSignInWindowSeconds * 4 : 0);
  };
  const auto victim = std::max_element(entries_.begin(), entries_.end(),
                                       [&](const auto& a, const auto& b) { return age(a.second) < age(b.second); });
  entries_.erase(victim);
}

bool SignInLimit::Failed(const std::string& address, const ConsoleTime& now) {
  // Failures during a refusal are not counted and do not lengthen it.
  if (Refused(address, now)) return false;
  if (entries_.find(address) == entries_.end() && entries_.size() >= kMaxSignInAddresses) MakeRoom(now);
  Entry& e = entries_[address];
  e.failures.push_back(now);
  if (int(e.failures.size()) < kMaxFailedSignIns) return false;
  e.refused = true;
  e.refusedAt = now;
  e.failures.clear();
  return true;
}

}  // namespace pvx
