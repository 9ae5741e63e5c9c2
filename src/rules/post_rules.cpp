/*
 * Judges whether a visitor's message may be stored, from hashes of his last few texts and the
 * times of recent messages, kept by slot and by address. Checks leave these tables as they are, so
 * Note has to follow each stored message or later checks will not see it. Ages are unsigned 32-bit
 * differences, which is why ForgetOld must run regularly. An entry exactly kRateWindowMs old has
 * left the window.
 */
#include "rules/post_rules.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>

#include "rules/reading_text.h"
#include "base/text.h"

namespace pvx {

namespace {

// std::hash promises equal results only within one run of the program, so these values must not be
// kept across a restart.
uint64_t Hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

// Whole seconds, rounded up and at least 1, until `ms` have passed.
int SecondsUp(uint32_t ms) { return ms == 0 ? 1 : int((uint64_t(ms) + 999) / 1000); }

}  // namespace

void RefusalCounts::Count(Refusal kind) {
  switch (kind) {
    case Refusal::kReload:
    case Refusal::kRepeat: ++repeats; break;
    case Refusal::kTooFast: ++tooFast; break;
    case Refusal::kWord: ++words; break;
    case Refusal::kLinks: ++links; break;
    case Refusal::kTooLong: ++tooLong; break;
    case Refusal::kMuted:
    case Refusal::kNone: break;
  }
}

std::string ComparedForm(std::string_view text) { return LookAlikeForm(ReadingText(text)); }

// Null also when the slot's last holder had another UniqueID, so a newcomer does not inherit his
// times.
const PostHistory::Visitor* PostHistory::VisitorOf(int slot, std::string_view uniqueId) const {
  if (slot < 0 || size_t(slot) >= visitors_.size()) return nullptr;
  const Visitor& v = visitors_[size_t(slot)];
  return v.uniqueId == uniqueId ? &v : nullptr;
}

// Stops at the first time still inside the window, so `times` must be oldest first.
void PostHistory::Prune(std::deque<uint32_t>& times, uint32_t nowMs) {
  while (!times.empty() && nowMs - times.front() >= kRateWindowMs) times.pop_front();
}

// Expects a limit of at least 1. With limit 3 and times 10000, 20000, 30000 and 40000 at 65000,
// the one at 20000 must leave: 15 seconds, after which two remain and one more fits.
int PostHistory::WaitForCount(const std::deque<uint32_t>& times, uint32_t nowMs, int limit) {
  if (limit == INT_MAX || times.size() < size_t(limit)) return 0;
  // Oldest first: those before `first` have left the window.
  const auto first = std::partition_point(times.begin(), times.end(),
                                          [nowMs](uint32_t t) { return nowMs - t >= kRateWindowMs; });
  const size_t within = size_t(times.end() - first);
  if (within < size_t(limit)) return 0;
  // The message that must leave the window before one more fits.
  const uint32_t leaving = *(first + std::ptrdiff_t(within - size_t(limit)));
  return SecondsUp(kRateWindowMs - (nowMs - leaving));
}

PostHistory::Verdict PostHistory::Check(int slot, std::string_view uniqueId, const std::string& address,
                                        std::string_view text, uint32_t nowMs, const Limits& limits) {
  const Verdict repeat = Repeat(slot, uniqueId, text, nowMs);
  if (repeat.kind != Refusal::kNone) return repeat;
  return Rate(slot, uniqueId, address, nowMs, limits);
}

PostHistory::Verdict PostHistory::Repeat(int slot, std::string_view uniqueId, std::string_view text,
                                         uint32_t nowMs) const {
  const Visitor* v = VisitorOf(slot, uniqueId);
  if (v == nullptr || v->lastCount == 0) return {};
  const uint64_t exact = Hash(text);
  const uint64_t compared = Hash(ComparedForm(text));
  Verdict repeat;
  // The ring fills from index 0, so the first lastCount entries are valid wherever lastNext
  // stands.
  for (size_t i = 0; i < v->lastCount; ++i) {
    const Sent& s = v->last[i];
    const uint32_t age = nowMs - s.at;
    if (age >= kRateWindowMs) continue;
    // Tested before the compared form, which an identical text matches too and which would make it
    // a kRepeat.
    if (s.exact == exact && age < kReloadWindowMs) return {Refusal::kReload, 0};
    if (s.compared == compared) {
      const int wait = SecondsUp(kRateWindowMs - age);
      // Several entries may match; the longest wait counts, as the text passes only when the
      // newest match has left.
      if (repeat.kind == Refusal::kNone || wait > repeat.waitSeconds) repeat = {Refusal::kRepeat, wait};
    }
  }
  return repeat;
}

PostHistory::Verdict PostHistory::Rate(int slot, std::string_view uniqueId, const std::string& address,
                                       uint32_t nowMs, const Limits& limits) const {
  const Visitor* v = VisitorOf(slot, uniqueId);
  int wait = 0;
  if (v != nullptr) {
    // anyStored is needed because 0 is a valid tick. With a gap of 3000 and 1200 gone by, 1800
    // remain, given as 2 seconds.
    if (limits.gapMs > 0 && v->anyStored && nowMs - v->lastStored < limits.gapMs) {
      wait = SecondsUp(limits.gapMs - (nowMs - v->lastStored));
    }
    wait = std::max(wait, WaitForCount(v->times, nowMs, limits.perMinute));
  }
  if (!address.empty()) {
    // find, not operator[], so that a check adds no address.
    const auto it = addresses_.find(address);
    if (it != addresses_.end()) wait = std::max(wait, WaitForCount(it->second, nowMs, limits.perAddressMinute));
  }
  if (wait > 0) return {Refusal::kTooFast, wait};
  return {};
}

void PostHistory::Note(int slot, std::string_view uniqueId, const std::string& address, std::string_view text,
                       uint32_t nowMs, const Limits& limits) {
  if (slot < 0) return;
  if (size_t(slot) >= visitors_.size()) visitors_.resize(size_t(slot) + 1);
  Visitor& v = visitors_[size_t(slot)];
  // A new holder of the slot starts with an empty history.
  if (v.uniqueId != uniqueId) v = Visitor{std::string(uniqueId), {}, {}, 0, 0, false, 0};
  v.last[v.lastNext] = Sent{Hash(text), Hash(ComparedForm(text)), nowMs};
  v.lastNext = (v.lastNext + 1) % kRepeatsCompared;
  v.lastCount = std::min(v.lastCount + 1, kRepeatsCompared);
  v.anyStored = true;
  v.lastStored = nowMs;
  // Only the newest `most` times can decide the next check.
  const auto keep = [&](std::deque<uint32_t>& times, int most) {
    // Messages stored while there is no limit are not counted if one is set later.
    if (most == INT_MAX) return;
    Prune(times, nowMs);
    times.push_back(nowMs);
    while (times.size() > size_t(most)) times.pop_front();
  };
  keep(v.times, limits.perMinute);
  if (address.empty() || limits.perAddressMinute == INT_MAX) return;
  auto it = addresses_.find(address);
  if (it == addresses_.end()) {
    // A full table still counts the addresses it holds; ForgetOld makes room for new ones.
    if (addresses_.size() >= kMaxAddresses) return;
    it = addresses_.emplace(address, std::deque<uint32_t>()).first;
  }
  keep(it->second, limits.perAddressMinute);
}

void PostHistory::ForgetOld(uint32_t nowMs) {
  for (auto it = addresses_.begin(); it != addresses_.end();) {
    Prune(it->second, nowMs);
    it = it->second.empty() ? addresses_.erase(it) : std::next(it);
  }
  // What a visitor sent long ago must not look recent once the tick wraps.
  for (Visitor& v : visitors_) {
    Prune(v.times, nowMs);
    // The newest entry sits just before lastNext: for 0 that is (0 + 3 - 1) % 3 = 2. Once it is
    // out of the window, so are the others.
    if (v.lastCount > 0 && nowMs - v.last[(v.lastNext + kRepeatsCompared - 1) % kRepeatsCompared].at >= kRateWindowMs) {
      v.lastCount = 0;
      v.lastNext = 0;
    }
    // Kept longer than the window, since a gap limit may need it for up to kLongestGapMs.
    if (v.anyStored && nowMs - v.lastStored >= kLongestGapMs) v.anyStored = false;
  }
}

void PostHistory::Clear() {
  visitors_.clear();
  addresses_.clear();
}

}  // namespace pvx
