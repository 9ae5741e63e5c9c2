#pragma once

// An eventfd that one thread raises and another waits on: the I/O threads'
// command queues, the queue of their events to the engine's thread, and
// the password checks' jobs and verdicts.

#include <sys/eventfd.h>

namespace pvx {

// A new eventfd (close-on-exec, with `flags` beside); throws
// std::system_error when the system has none to give.
int MakeWake(int flags = EFD_NONBLOCK);
// Raises it: its next wait returns.
void Signal(int fd);
// Takes what was raised: waits first on a blocking descriptor, and returns
// at once on a non-blocking one.
void TakeWakes(int fd);

}  // namespace pvx
