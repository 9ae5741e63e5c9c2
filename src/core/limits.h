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

#include "base/settings_keys.h"

namespace pvx {

struct CoreState;

inline constexpr int kDefaultMaxVisitorsPerAddress = int(DefaultNumber("MaxVisitorsPerAddress=", true));
inline constexpr int kDefaultMaxMessageLength = int(DefaultNumber("MaxMessageLength=", true));  // characters
inline constexpr int kDefaultMaxConnectionsPerAddress = int(DefaultNumber("MaxConnectionsPerAddress=", true));
inline constexpr int kDefaultMaxUnknownIDsPerAddress = int(DefaultNumber("MaxUnknownIDsPerAddress=", true));  // a minute
inline constexpr int kDefaultMaxVisitorsPerNetwork = int(DefaultNumber("MaxVisitorsPerNetwork=", true));  // a /24 or /64
inline constexpr int kDefaultMaxUnknownIDsPerSecond = int(DefaultNumber("MaxUnknownIDsPerSecond=", true));  // all addresses

// The longest stored visitor texts, in characters.
inline constexpr size_t kMaxUserNameLength = 100;
inline constexpr size_t kMaxLoginFieldLength = 200;
inline constexpr size_t kMaxBrowserLength = 512;

// How long the unknown IDs of an address are counted, and how long an
// address that passed the limit gets no answer for them.
inline constexpr uint32_t kUnknownIdWindowMs = 60000;
inline constexpr uint32_t kUnknownIdBlockMs = 60000;

// The network an address belongs to, for the limits per network: the /24
// of an IPv4 address, the /64 of an IPv6 one; any other text is its own.
std::string NetworkOf(const std::string& address);

// The limit a setting's text gives: `fallback` for an empty text, INT_MAX
// (no limit) for a number of 0 or less, the number otherwise.
int LimitValue(std::string_view text, int fallback);

int MaxVisitorsPerAddress(const CoreState& st);
int MaxMessageLength(const CoreState& st);
int MaxConnectionsPerAddress(const CoreState& st);
int MaxUnknownIDsPerAddress(const CoreState& st);
int MaxVisitorsPerNetwork(const CoreState& st);
int MaxUnknownIDsPerSecond(const CoreState& st);
// The bytes of unsent pages all connections may hold; 0 for no bound.
size_t MaxPendingBytes(const CoreState& st);

// Requests with UniqueIDs that no visitor holds, counted per address;
// beyond the addresses it can hold, per network; and all of them together
// per second. It never lets a request through uncounted.
class UnknownIdCounts {
 public:
  // Notes one such request from `address` at `nowMs` (the host's tick).
  // False when it is to get no answer: its address (or network) passed
  // `limit` within the counting window, or did so less than a block time
  // ago, or `perSecond` such requests were let through in this second.
  bool Allow(const std::string& address, uint32_t nowMs, int limit, int perSecond = INT_MAX);
  // Forgets the addresses whose counts and blocks are over.
  void ForgetOld(uint32_t nowMs);
  size_t Size() const { return records_.size() + networks_.size(); }
  // Addresses and networks it holds at most.
  static constexpr size_t kMaxAddresses = 100000;
  static constexpr size_t kMaxNetworks = 100000;

 private:
  struct Record {
    uint32_t since = 0;  // start of the counting window
    int count = 0;
    bool blocked = false;
    uint32_t blockedAt = 0;
  };
  static bool Count(Record& r, uint32_t nowMs, int limit);
  static void Forget(std::unordered_map<std::string, Record>& table, uint32_t nowMs);
  std::unordered_map<std::string, Record> records_;   // by address
  std::unordered_map<std::string, Record> networks_;  // by network, once records_ is full
  uint32_t secondStart_ = 0;
  int thisSecond_ = 0;  // let through since secondStart_
};

// A visitor's chat pages asked for with nothing to post (a press of
// "Listen", or the page's script refreshing in the background), answered
// in full at most MaxListensPerSecond= a second (0: no bound); past it the
// answer is a short one that asks to wait (chat/request_handler.h).
int MaxListensPerSecond(const CoreState& st);

// Those requests, counted per visitor: a window of a second opens at the
// first and holds `most`. Only visitors found in the user table are
// counted, so it holds no more than the table has visitors within a
// sweep's time.
class ListenCounts {
 public:
  // Notes one from the visitor `uniqueId` at `nowMs` (the host's tick);
  // false when his window already holds `most` (never when `most` is 0).
  bool Allow(const std::string& uniqueId, uint32_t nowMs, int most);
  // Forgets the windows that are over.
  void ForgetOld(uint32_t nowMs);
  size_t Size() const { return windows_.size(); }

 private:
  struct Window {
    uint32_t since = 0;
    int count = 0;
  };
  std::unordered_map<std::string, Window> windows_;
};

}  // namespace pvx
