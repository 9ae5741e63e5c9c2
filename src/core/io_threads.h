// How many threads do the sockets' system work (accepting, reading,
// writing, closing), beside the engine's one thread.
#pragma once

#include <string_view>

namespace pvx {

struct CoreState;

// The most I/O threads the default gives, and the most a setting gives.
inline constexpr int kMostDefaultIoThreads = 8;
inline constexpr int kMostIoThreads = 64;

// The number `IoThreads=` gives on a machine of `cores` cores: absent or
// empty, one fewer than the cores, at most kMostDefaultIoThreads; a number
// of 0 or less (or no number), none: the socket work stays on the engine's
// thread; otherwise the number, at most kMostIoThreads.
int IoThreadCount(std::string_view text, int cores);
// The same for this machine and the settings read.
int IoThreadCount(const CoreState& st);

}  // namespace pvx
