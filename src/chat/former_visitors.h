// The UniqueIDs of visitors who are gone, and why: a request that still
// carries one is answered with a page that says so, never taken for a
// guess at someone's UniqueID. Kept for a while (kFormerIdMemoryMs) and up
// to a bound, the oldest forgotten first; runs on the engine's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pvx {

enum class GoneWhy {
  kTimedOut,      // idle past IdleLimit
  kNeverEntered,  // logged in and entered no forum within its minute
  kLoggedOff,     // the operator logged him off
  kLeft,          // "Leave Chat Forum", or a login again under his name
  kRestarted,     // "Restart Server" emptied the user table
};

inline constexpr uint32_t kFormerIdMemoryMs = 3600 * 1000;

// A visitor who has not entered a forum this many seconds after his login
// (or IdleLimit, where that is shorter) is logged off by the sweep.
inline constexpr int kEnterWithinSeconds = 60;

class FormerVisitors {
 public:
  // Notes that `uniqueId` is gone at `nowMs` (the host's tick).
  void Note(const std::string& uniqueId, GoneWhy why, uint32_t nowMs);
  // Why `uniqueId` is gone, if it is one of those kept.
  std::optional<GoneWhy> Why(std::string_view uniqueId) const;
  // Forgets what is older than kFormerIdMemoryMs.
  void ForgetOld(uint32_t nowMs);
  size_t Size() const { return ids_.size(); }
  // Beyond this many the oldest is forgotten: twice the user table.
  static constexpr size_t kMaxIds = 20000;

 private:
  struct Gone {
    GoneWhy why;
    uint32_t at;
  };
  void Drop(const std::string& id, uint32_t at);
  std::unordered_map<std::string, Gone> ids_;
  std::deque<std::pair<std::string, uint32_t>> order_;  // oldest first
};

}  // namespace pvx
