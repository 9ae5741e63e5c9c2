// Comparisons of the short texts that scans over every user slot make
// (identifiers, stored date-times, forum numbers, most names), in place: a
// call to memcmp for each slot of such a scan costs as much as the rest of
// the scan.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace pvx::short_text {

// The first eight characters from `p` as one number, the first character
// the most significant, so that numbers sort as the texts do.
inline uint64_t Word(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  return w;
}

// a == b.
inline bool Same(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  if (n > 16) return a == b;
  if (n < 8) {
    for (size_t k = 0; k < n; ++k) {
      if (a[k] != b[k]) return false;
    }
    return true;
  }
  return Word(a.data()) == Word(b.data()) && Word(a.data() + n - 8) == Word(b.data() + n - 8);
}

// a < b.
inline bool Before(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size() || n < 8 || n > 16) return a < b;
  const uint64_t a0 = Word(a.data()), b0 = Word(b.data());
  if (a0 != b0) return a0 < b0;
  return Word(a.data() + n - 8) < Word(b.data() + n - 8);
}

}  // namespace pvx::short_text
