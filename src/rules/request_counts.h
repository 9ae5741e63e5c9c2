// Requests counted against the limits of core/limits.h: those with
// UniqueIDs that no visitor holds, per address, and a visitor's chat pages
// asked for with nothing to post. Each table is bounded, whoever sends.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace pvx {

// How long the unknown IDs of an address are counted, and how long an
// address that passed the limit gets no answer for them.
inline constexpr uint32_t kUnknownIdWindowMs = 60000;
inline constexpr uint32_t kUnknownIdBlockMs = 60000;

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
