// A thread of its own that does the system work of connections: accepting
// from the listening socket, reading, writing pages to their last byte,
// shutting down, lingering and closing (qt/connections.h). It touches
// nothing of the engine and nothing of Qt: it takes commands from the
// engine's thread and reports what happened through an IoEventQueue, which
// the engine's thread reads.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "qt/connections.h"
#include "qt/mutex.h"

namespace pvx {

class IoThread final : public IoLoop, private IoPoller {
 public:
  // Starts the thread; `events` must outlive it.
  IoThread(int id, IoEventQueue& events);
  // Stops the thread and closes every descriptor it holds.
  ~IoThread() override;
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;

  void Wake() override;

 private:
  void Post(IoCommand command, bool wake) override EXCLUDES(mutex_);
  // The thread's loop; everything below runs on it.
  void Run() EXCLUDES(mutex_);

  // Watched with epoll, edge-triggered: every readiness is reported once.
  bool WatchListener(int descriptor, bool on) override;
  bool Watch(int descriptor, void* tag) override;
  void Unwatch(int) override {}  // closing it ends the watch
  void Wants(int, bool, bool) override {}

  IoEventQueue& events_;
  int poll_ = -1;
  int wake_ = -1;
  std::unique_ptr<IoConnections> work_;

  // The one meeting point of the two threads: the commands given and not
  // yet taken, and whether the thread sleeps.
  Mutex mutex_;
  std::vector<IoCommand> commands_ GUARDED_BY(mutex_);
  bool sleeping_ GUARDED_BY(mutex_) = false;  // waits in epoll_wait with no command to carry out

  std::thread thread_;
};

}  // namespace pvx
