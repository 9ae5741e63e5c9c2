/*
 * Counts requests per key in fixed windows that open at a key's first request, and answers whether
 * each may go on. Unknown-ID requests pass the record of their address or network, then a
 * one-second total shared by all. Ages are unsigned differences, so they stay right when the
 * 32-bit tick wraps.
 */
#include "rules/request_counts.h"

#include "base/address.h"

namespace pvx {

bool UnknownIdCounts::Allow(const std::string& address, uint32_t nowMs, int limit, int perSecond) {
  bool allowed = false;
  auto it = records_.find(address);
  if (it != records_.end()) {
    allowed = Count(it->second, nowMs, limit);
  } else if (records_.size() < kMaxAddresses) {
    allowed = Count(records_.emplace(address, Record{nowMs, 0, false, 0}).first->second, nowMs, limit);
  } else {
    // The table of addresses is full: the address counts with its network.
    const std::string network = NetworkOf(address);
    auto n = networks_.find(network);
    if (n != networks_.end()) allowed = Count(n->second, nowMs, limit);
    else if (networks_.size() < kMaxNetworks) allowed = Count(networks_.emplace(network, Record{nowMs, 0, false, 0}).first->second, nowMs, limit);
    else allowed = true;  // only the wall below counts it
  }
  // A refusal here leaves thisSecond_ alone, so a blocked address uses up none of the shared
  // second.
  if (!allowed) return false;
  // The last wall: every address together.
  if (nowMs - secondStart_ >= 1000) {
    secondStart_ = nowMs;
    thisSecond_ = 0;
  }
  if (thisSecond_ >= perSecond) return false;
  ++thisSecond_;
  return true;
}

// With a limit of 20, request 21 starts the block. Requests during it leave blockedAt alone, so
// they don't prolong it; the first one after it counts as 1 in a new window.
bool UnknownIdCounts::Count(Record& r, uint32_t nowMs, int limit) {
  if (r.blocked) {
    if (nowMs - r.blockedAt < kUnknownIdBlockMs) return false;
    r = Record{nowMs, 0, false, 0};
  }
  if (nowMs - r.since >= kUnknownIdWindowMs) r = Record{nowMs, 0, false, 0};
  if (++r.count <= limit) return true;
  r.blocked = true;
  r.blockedAt = nowMs;
  return false;
}

bool ListenCounts::Allow(const std::string& uniqueId, uint32_t nowMs, int most) {
  // Visitors who logged in and out by the thousand between two sweeps.
  if (windows_.size() >= 65536) ForgetOld(nowMs);
  auto [it, added] = windows_.try_emplace(uniqueId, Window{nowMs, 0});
  Window& w = it->second;
  if (!added && nowMs - w.since >= 1000) w = Window{nowMs, 0};
  // Refused requests count too, but since stays, so they don't lengthen the window.
  return ++w.count <= most;
}

void ListenCounts::ForgetOld(uint32_t nowMs) {
  for (auto it = windows_.begin(); it != windows_.end();) {
    it = nowMs - it->second.since >= 1000 ? windows_.erase(it) : std::next(it);
  }
}

void UnknownIdCounts::ForgetOld(uint32_t nowMs) {
  Forget(records_, nowMs);
  Forget(networks_, nowMs);
}

void UnknownIdCounts::Forget(std::unordered_map<std::string, Record>& table, uint32_t nowMs) {
  for (auto it = table.begin(); it != table.end();) {
    const Record& r = it->second;
    // A block can outlast its window: counted from 0 and blocked at 50000, a record must stay
    // until 110000; erasing it at 60000 would lift the block early.
    const bool over = r.blocked ? nowMs - r.blockedAt >= kUnknownIdBlockMs
                                : nowMs - r.since >= kUnknownIdWindowMs;
    it = over ? table.erase(it) : std::next(it);
  }
}

}  // namespace pvx
