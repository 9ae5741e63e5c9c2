/*
 * Works out the page settings from the live settings on each call, with SlowestRefreshSeconds
 * building on RefreshSeconds.
 */
#include "core/page_keys.h"

#include <algorithm>
#include <cstdint>

#include "core/state.h"
#include "base/text.h"

namespace pvx {

int RefreshSeconds(const CoreState& st) {
  const std::string text = TrimSpaces(st.live.RefreshSeconds);
  if (text.empty()) return kDefaultRefreshSeconds;
  const int64_t n = RoundEven(ReadNumber(text));
  return n < 0 ? 0 : n > kMostRefreshSeconds ? kMostRefreshSeconds : int(n);
}

int SlowestRefreshSeconds(const CoreState& st) {
  const int refresh = RefreshSeconds(st);
  // An IdleLimit of 200 gives 60, one of 90 gives 45, and one of 1 gives 1 rather than 0.
  const int slowest = std::min(60, std::max(1, st.IdleLimit / 2));
  return std::max(refresh, slowest);
}

std::string ContentSecurityPolicy(const CoreState& st) {
  // The text alone cannot tell an absent key from an empty value, so the key's presence decides.
  if (!st.live.InFile("ContentSecurityPolicy=")) return kDefaultContentSecurityPolicy;
  // A control character (a stray CR) must not end the header line early.
  std::string policy = TrimSpaces(st.live.ContentSecurityPolicy);
  for (char& c : policy) {
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  }
  return policy;
}

}  // namespace pvx
