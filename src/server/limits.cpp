/*
 * Turns setting texts into limits and counts, per address, the requests with unknown UniqueIDs.
 * Allow opens, counts, blocks and renews an address's record. Times are unsigned tick differences,
 * so a span stays right when the tick wraps past zero.
 */
#include "server/limits.h"

#include "server/state.h"
#include "server/text.h"

namespace pvx {

int LimitValue(std::string_view text, int fallback) {
  if (TrimSpaces(text).empty()) return fallback;
  const double n = ReadNumber(text);
  if (!(n >= 1)) return INT_MAX;  // 0, negative, or no number at all
  // An int cannot hold a larger double, and converting one would be undefined.
  if (n >= double(INT_MAX)) return INT_MAX;
  return int(RoundEven(n));
}

int MaxVisitorsPerAddress(const State& st) {
  return LimitValue(st.live.MaxVisitorsPerAddress, kDefaultMaxVisitorsPerAddress);
}

int MaxMessageLength(const State& st) {
  return LimitValue(st.live.MaxMessageLength, kDefaultMaxMessageLength);
}

int MaxConnectionsPerAddress(const State& st) {
  return LimitValue(st.live.MaxConnectionsPerAddress, kDefaultMaxConnectionsPerAddress);
}

int MaxUnknownIDsPerAddress(const State& st) {
  return LimitValue(st.live.MaxUnknownIDsPerAddress, kDefaultMaxUnknownIDsPerAddress);
}

bool UnknownIdCounts::Allow(const std::string& address, uint32_t nowMs, int limit) {
  auto it = records_.find(address);
  if (it == records_.end()) {
    if (records_.size() >= kMaxAddresses) return true;
    it = records_.emplace(address, Record{nowMs, 0, false, 0}).first;
  }
  Record& r = it->second;
  if (r.blocked) {
    // Refused requests leave blockedAt alone, so asking again does not lengthen the block.
    if (nowMs - r.blockedAt < kUnknownIdBlockMs) return false;
    r = Record{nowMs, 0, false, 0};
  }
  if (nowMs - r.since >= kUnknownIdWindowMs) r = Record{nowMs, 0, false, 0};
  // With a limit of 20, requests 1 to 20 pass and the 21st starts the block.
  if (++r.count <= limit) return true;
  r.blocked = true;
  r.blockedAt = nowMs;
  return false;
}

// Uses the same bounds as Allow, which would start such a record anew anyway.
void UnknownIdCounts::ForgetOld(uint32_t nowMs) {
  for (auto it = records_.begin(); it != records_.end();) {
    const Record& r = it->second;
    const bool over = r.blocked ? nowMs - r.blockedAt >= kUnknownIdBlockMs
                                : nowMs - r.since >= kUnknownIdWindowMs;
    it = over ? records_.erase(it) : std::next(it);
  }
}

}  // namespace pvx
