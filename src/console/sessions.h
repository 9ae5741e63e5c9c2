// Who is signed in to the operator's console, and who may not try again
// yet. Both tables are bounded, live in memory only (a start of the
// program ends every session) and are kept on the engine's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pvx {

// A moment on the engine's clock: its civil seconds and its monotonic
// tick, so that a span survives both a change of the wall clock and the
// wrap of the 32-bit tick.
struct ConsoleTime {
  int64_t civil = 0;
  uint32_t tick = 0;
};

// Seconds from `then` to `now`: the larger of the two clocks' spans.
int64_t SecondsSince(const ConsoleTime& then, const ConsoleTime& now);

inline constexpr int64_t kSessionIdleSeconds = int64_t{30} * 60;
inline constexpr size_t kMaxSessions = 32;

// The signed-in sessions, by their cookie's token. Each holds its own
// CSRF token, which every form of its pages carries.
class ConsoleSessions {
 public:
  struct Session {
    std::string csrf;
    ConsoleTime last;  // its last request
  };

  // `randomToken` makes the tokens (256 bits as hex); it must be the
  // system's generator outside tests.
  explicit ConsoleSessions(std::function<std::string()> randomToken)
      : randomToken_(std::move(randomToken)) {}
  ConsoleSessions(const ConsoleSessions&) = delete;
  ConsoleSessions& operator=(const ConsoleSessions&) = delete;

  // A new session; returns its token. When the table is full, the session
  // that has waited longest since its last request ends.
  std::string Open(const ConsoleTime& now);
  // The session of `token`, its time moved to `now`; nullptr when there
  // is none or it has gone 30 minutes without a request (it ends then).
  // The pointer holds until the next call that changes the table.
  Session* Find(std::string_view token, const ConsoleTime& now);
  void Close(std::string_view token);
  void CloseAll() { sessions_.clear(); }
  size_t Count() const { return sessions_.size(); }

 private:
  std::function<std::string()> randomToken_;
  std::unordered_map<std::string, Session> sessions_;
};

inline constexpr int kMaxFailedSignIns = 5;
inline constexpr int64_t kSignInWindowSeconds = int64_t{15} * 60;
inline constexpr int64_t kSignInRefusalSeconds = int64_t{15} * 60;
inline constexpr size_t kMaxSignInAddresses = 1024;

// Failed sign-ins by address: the fifth within 15 minutes refuses the
// address for 15 minutes.
class SignInLimit {
 public:
  // Whether `address` is refused at `now`.
  bool Refused(const std::string& address, const ConsoleTime& now);
  // Counts a failed sign-in; true when it starts a refusal.
  bool Failed(const std::string& address, const ConsoleTime& now);
  // A sign-in that succeeded forgets the address's failures.
  void Succeeded(const std::string& address) { entries_.erase(address); }
  size_t Count() const { return entries_.size(); }

 private:
  struct Entry {
    std::deque<ConsoleTime> failures;  // within the window, oldest first
    bool refused = false;
    ConsoleTime refusedAt;
  };
  // Forgets what no longer counts for `e`; false when nothing is left.
  static bool Prune(Entry& e, const ConsoleTime& now);
  // Makes room for one more address.
  void MakeRoom(const ConsoleTime& now);

  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace pvx
