// Who is signed in to the operator's console, and who may not try a
// password yet. Both tables are bounded, live in memory only (a start of the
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

// Password guesses at sign-in, budgeted as a whole, so that neither one
// address nor many together can try passwords fast, and none can shut the
// operator out for long:
// - by address: five failures within 15 minutes slow the address down to
//   one guess a minute, until a sign-in from it succeeds or 15 minutes
//   pass with fewer than five failures;
// - by network (the /24 of an IPv4 address, the /64 of an IPv6 one):
//   kGuessesPerNetwork a minute;
// - all together: kGuessesPerMinute a minute.
// A minute starts with its first guess; past a budget a guess is not
// checked and waits for the next minute. The loopback (127.0.0.1, ::1,
// where an SSH tunnel comes out) is held to its address's budget only, so
// that guesses from elsewhere never keep the operator out on the machine
// itself. A guess counts from the moment it is taken, its check still
// under way, so that guesses sent at once count as they come.
inline constexpr int kFailuresBeforeSlowing = 5;
inline constexpr int64_t kFailureWindowSeconds = int64_t{15} * 60;
inline constexpr int kGuessesPerNetwork = 10;
inline constexpr int kGuessesPerMinute = 30;
inline constexpr size_t kMaxSignInAddresses = 1024;
inline constexpr size_t kMaxSignInNetworks = 1024;

// Milliseconds from `then` to `now`: the larger of the two clocks' spans.
int64_t MsSince(const ConsoleTime& then, const ConsoleTime& now);

class SignInBudget {
 public:
  enum class Why { kTaken, kAddress, kShared };
  struct Guess {
    Why why = Why::kTaken;
    int64_t waitMs = 0;  // when refused: until the next guess may come
  };

  // Takes a guess from `address` when every budget has room, with a
  // minute of `minuteMs`; each taken guess is settled once (Settle).
  Guess Take(const std::string& address, const ConsoleTime& now, int64_t minuteMs);
  // The verdict of a taken guess: a failure counts, a success forgets the
  // address's failures.
  void Settle(const std::string& address, const ConsoleTime& now, bool failed);
  size_t Count() const { return addresses_.size(); }

 private:
  struct Address {
    std::deque<ConsoleTime> failures;  // the last kFailuresBeforeSlowing, oldest first
    int checking = 0;                  // taken, not yet settled
    bool guessed = false;
    ConsoleTime lastGuess;
  };
  struct Minute {
    ConsoleTime start;
    int guesses = 0;
  };
  static bool Slowed(const Address& a, const ConsoleTime& now);
  static bool Live(const Address& a, const ConsoleTime& now, int64_t minuteMs);
  // The room left in `m` at `now`; starts a new minute when the last is over.
  static int64_t MinuteLeft(Minute& m, const ConsoleTime& now, int64_t minuteMs);
  Address& AddressEntry(const std::string& address, const ConsoleTime& now, int64_t minuteMs);

  std::unordered_map<std::string, Address> addresses_;
  std::unordered_map<std::string, Minute> networks_;
  Minute all_;
};

}  // namespace pvx
