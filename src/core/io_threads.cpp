/*
 * Turns the IoThreads text into a thread count from 0 to 64.
 */
#include "core/io_threads.h"

#include <algorithm>
#include <thread>

#include "core/state.h"
#include "base/text.h"

namespace pvx {

int IoThreadCount(std::string_view text, int cores) {
  // hardware_concurrency may report 0 when the count is unknown; the clamp turns -1 into 0.
  if (TrimSpaces(text).empty()) return std::clamp(cores - 1, 0, kMostDefaultIoThreads);
  const double n = ReadNumber(text);
  if (!(n >= 1)) return 0;
  if (n >= double(kMostIoThreads)) return kMostIoThreads;
  return int(RoundEven(n));
}

int IoThreadCount(const CoreState& st) {
  return IoThreadCount(st.live.IoThreads, int(std::thread::hardware_concurrency()));
}

}  // namespace pvx
