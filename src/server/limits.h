// Limits that keep one visitor address from taking what every visitor
// shares: the user table, the pool of serving sockets, and the chance of
// hitting someone's UniqueID by guessing. Each limit is a key of the
// settings file that the window does not show; a key that is absent (or
// empty) gives the default, and a number of 0 or less turns the limit off.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pvx {

struct State;

inline constexpr int kDefaultMaxVisitorsPerAddress = 50;
inline constexpr int kDefaultMaxMessageLength = 2000;  // characters
inline constexpr int kDefaultMaxConnectionsPerAddress = 10;
inline constexpr int kDefaultMaxUnknownIDsPerAddress = 20;  // per minute

// The longest stored visitor texts, in characters.
inline constexpr size_t kMaxUserNameLength = 100;
inline constexpr size_t kMaxLoginFieldLength = 200;
inline constexpr size_t kMaxBrowserLength = 512;

// How long the unknown IDs of an address are counted, and how long an
// address that passed the limit gets no answer for them.
inline constexpr uint32_t kUnknownIdWindowMs = 60000;
inline constexpr uint32_t kUnknownIdBlockMs = 60000;

// The limit a setting's text gives: `fallback` for an empty text, INT_MAX
// (no limit) for a number of 0 or less, the number otherwise.
int LimitValue(std::string_view text, int fallback);

int MaxVisitorsPerAddress(const State& st);
int MaxMessageLength(const State& st);
int MaxConnectionsPerAddress(const State& st);
int MaxUnknownIDsPerAddress(const State& st);

// Requests with UniqueIDs that no visitor holds, counted per address.
class UnknownIdCounts {
 public:
  // Notes one such request from `address` at `nowMs` (the host's tick).
  // False when the address is to get no answer: it passed `limit` within
  // the counting window, or did so less than a block time ago.
  bool Allow(const std::string& address, uint32_t nowMs, int limit);
  // Forgets the addresses whose counts and blocks are over.
  void ForgetOld(uint32_t nowMs);
  size_t Size() const { return records_.size(); }

 private:
  struct Record {
    uint32_t since = 0;  // start of the counting window
    int count = 0;
    bool blocked = false;
    uint32_t blockedAt = 0;
  };
  // Addresses beyond this many are not counted (nor limited): one address
  // cannot grow the table without bound.
  static constexpr size_t kMaxAddresses = 100000;
  std::unordered_map<std::string, Record> records_;
};

}  // namespace pvx
