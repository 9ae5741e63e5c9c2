/*
 * Keeps sessions alive while they are used and meters password guesses before they are checked.
 * Open makes a session, Find returns it by its token and moves its time on, and idleness or Close
 * ends it. A guess goes first through Take, which books it against the budgets that apply or says
 * how long to wait; Settle then records the verdict. Both halves measure time on two clocks at
 * once. No timer runs here: stale entries go when a later call comes upon them.
 */
#include "console/sessions.h"

#include <algorithm>

#include "base/address.h"
#include "base/secrets.h"

namespace pvx {

int64_t SecondsSince(const ConsoleTime& then, const ConsoleTime& now) {
  // The unsigned subtraction is right across a wrap of the tick: from 4294967000 to 704 it gives
  // 1000 ms, one second. When the civil clock was set back its span is negative, and the tick's
  // wins.
  const int64_t ticked = int64_t(uint32_t(now.tick - then.tick) / 1000);
  return std::max(ticked, now.civil - then.civil);
}

std::string ConsoleSessions::Open(const ConsoleTime& now) {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    it = SecondsSince(it->second.last, now) >= kSessionIdleSeconds ? sessions_.erase(it) : std::next(it);
  }
  // Idle sessions are gone by now, so a live one is ended only when 32 are really in use.
  if (sessions_.size() >= kMaxSessions) {
    const auto oldest = std::max_element(sessions_.begin(), sessions_.end(), [&](const auto& a, const auto& b) {
      return SecondsSince(a.second.last, now) < SecondsSince(b.second.last, now);
    });
    sessions_.erase(oldest);
  }
  std::string token = randomToken_();
  sessions_[token] = Session{randomToken_(), now};
  return token;
}

ConsoleSessions::Session* ConsoleSessions::Find(std::string_view token, const ConsoleTime& now) {
  // Every token is compared in constant time, so that the time taken tells
  // nothing about how much of a guessed token was right.
  Session* found = nullptr;
  // The session's pointer does not lead back to its key, which the erase below needs.
  std::string foundToken;
  for (auto& [key, session] : sessions_) {
    if (SameSecret(key, token)) {
      found = &session;
      foundToken = key;
    }
  }
  if (found == nullptr) return nullptr;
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

int64_t MsSince(const ConsoleTime& then, const ConsoleTime& now) {
  // Within one civil second the other clock gives -1000, so this span, never negative, decides.
  const int64_t ticked = int64_t(uint32_t(now.tick - then.tick));
  // The civil clock counts whole seconds: a second less than it says, so
  // that crossing one of its boundaries is no second passed.
  return std::max(ticked, (now.civil - then.civil - 1) * 1000);
}

namespace {

bool IsLoopback(const std::string& address) {
  const std::string canonical = CanonicalAddress(address);
  return canonical == "127.0.0.1" || canonical == "::1";
}

}  // namespace

// Checks under way count as if they had failed: three recent failures and two unsettled guesses
// make five, and the address is slowed.
bool SignInBudget::Slowed(const Address& a, const ConsoleTime& now) {
  int recent = a.checking;
  for (const ConsoleTime& t : a.failures) recent += MsSince(t, now) < kFailureWindowSeconds * 1000;
  return recent >= kFailuresBeforeSlowing;
}

// Whether the entry can still affect a verdict. One that is not live has no recent failure and no
// check under way, so dropping it changes nothing.
bool SignInBudget::Live(const Address& a, const ConsoleTime& now, int64_t minuteMs) {
  if (a.checking > 0 || (a.guessed && MsSince(a.lastGuess, now) < minuteMs)) return true;
  for (const ConsoleTime& t : a.failures)
    if (MsSince(t, now) < kFailureWindowSeconds * 1000) return true;
  return false;
}

// Call it before reading `m.guesses`, since it is what resets a finished minute. With a minute of
// 60000 ms begun 45000 ms ago it returns 15000, and never less than 1.
int64_t SignInBudget::MinuteLeft(Minute& m, const ConsoleTime& now, int64_t minuteMs) {
  if (m.guesses == 0 || MsSince(m.start, now) >= minuteMs) m = Minute{now, 0};
  return std::max<int64_t>(1, minuteMs - MsSince(m.start, now));
}

SignInBudget::Address& SignInBudget::AddressEntry(const std::string& address, const ConsoleTime& now,
                                                  int64_t minuteMs) {
  if (const auto it = addresses_.find(address); it != addresses_.end()) return it->second;
  if (addresses_.size() >= kMaxSignInAddresses) {
    for (auto it = addresses_.begin(); it != addresses_.end();) {
      it = Live(it->second, now, minuteMs) ? std::next(it) : addresses_.erase(it);
    }
  }
  if (addresses_.size() >= kMaxSignInAddresses) {
    // Full of live entries: one with no check under way goes, an address
    // not slowed before a slowed one, the longest quiet first.
    const auto rank = [&](const Address& a) {
      // The lowest rank goes. The two large steps outweigh any real silence in milliseconds, so
      // quietness only decides between entries of the same kind. If every entry has a check under
      // way, one of those goes.
      return (a.checking > 0 ? int64_t{1} << 50 : 0) + (Slowed(a, now) ? int64_t{1} << 40 : 0) -
             (a.guessed ? MsSince(a.lastGuess, now) : 0);
    };
    const auto victim = std::min_element(addresses_.begin(), addresses_.end(),
                                         [&](const auto& x, const auto& y) { return rank(x.second) < rank(y.second); });
    addresses_.erase(victim);
  }
  return addresses_[address];
}

SignInBudget::Guess SignInBudget::Take(const std::string& address, const ConsoleTime& now, int64_t minuteMs) {
  minuteMs = std::max<int64_t>(1, minuteMs);
  // Looked up without inserting, so a refused guess leaves no entry and does not move `lastGuess`:
  // asking again early does not lengthen the wait. A slowed address that guessed 20000 ms ago
  // waits 40000 of a 60000 ms minute.
  if (const auto it = addresses_.find(address); it != addresses_.end()) {
    const Address& a = it->second;
    if (a.guessed && Slowed(a, now)) {
      const int64_t since = MsSince(a.lastGuess, now);
      if (since < minuteMs) return {Why::kAddress, minuteMs - since};
    }
  }
  if (!IsLoopback(address)) {
    const std::string network = NetworkOf(address);
    if (networks_.find(network) == networks_.end() && networks_.size() >= kMaxSignInNetworks) {
      // A network that still counts had a guess within the minute, which
      // the shared budget counted too: a few dozen at most are left.
      for (auto it = networks_.begin(); it != networks_.end();) {
        const bool counts = it->second.guesses > 0 && MsSince(it->second.start, now) < minuteMs;
        it = counts ? std::next(it) : networks_.erase(it);
      }
      if (networks_.size() >= kMaxSignInNetworks) return {Why::kShared, MinuteLeft(all_, now, minuteMs)};
    }
    Minute& net = networks_[network];
    const int64_t netLeft = MinuteLeft(net, now, minuteMs);
    const int64_t allLeft = MinuteLeft(all_, now, minuteMs);
    if (net.guesses >= kGuessesPerNetwork) return {Why::kShared, netLeft};
    if (all_.guesses >= kGuessesPerMinute) return {Why::kShared, allLeft};
    // Counted only after both budgets had room, so a refusal by one uses up nothing of the other.
    ++net.guesses;
    ++all_.guesses;
  }
  Address& a = AddressEntry(address, now, minuteMs);
  ++a.checking;
  a.guessed = true;
  a.lastGuess = now;
  return {};
}

void SignInBudget::Settle(const std::string& address, const ConsoleTime& now, bool failed) {
  Address& a = AddressEntry(address, now, kFailureWindowSeconds * 1000);
  // The entry may have been evicted while the check ran and made anew with a count of zero, which
  // must not go negative.
  if (a.checking > 0) --a.checking;
  if (!failed) {
    a.failures.clear();
    return;
  }
  // Five moments are enough to tell whether the address is slowed, so older ones are let go.
  a.failures.push_back(now);
  while (a.failures.size() > size_t(kFailuresBeforeSlowing)) a.failures.pop_front();
}

}  // namespace pvx
