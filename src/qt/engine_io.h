// The system work of connections on the engine's own thread, for a server
// run without I/O threads: the same connections as on an I/O thread
// (qt/connections.h), watched by Qt's socket notifiers rather than a poll
// of their own, and reported through the same IoEventQueue, so that the
// events reach the engine as they would from a thread.
#pragma once

#include <QObject>
#include <QTimer>
#include <memory>
#include <unordered_map>

#include "qt/connections.h"

class QSocketNotifier;

namespace pvx {

// Every method runs on the engine's thread, the one that made it (the
// connections check it). A command is carried out at once.
class EngineIo final : public QObject, public IoLoop, private IoPoller {
  Q_OBJECT
 public:
  // `events` must outlive it.
  EngineIo(int id, IoEventQueue& events);
  // Closes every descriptor it holds.
  ~EngineIo() override;

  void Wake() override {}

 private:
  void Post(IoCommand command, bool wake) override;
  // Passes on what the connections have to report, frees what ended and
  // sets the timer for what is due next.
  void Flush();

  // Qt's notifiers report readiness as long as it lasts: each is enabled
  // only while the connection waits for it.
  bool WatchListener(int descriptor, bool on) override;
  bool Watch(int descriptor, void* tag) override;
  void Unwatch(int descriptor) override;
  void Wants(int descriptor, bool read, bool write) override;

  struct Watched {
    QSocketNotifier* read = nullptr;
    QSocketNotifier* write = nullptr;
  };

  IoEventQueue& events_;
  QSocketNotifier* listener_ = nullptr;
  int listenerDescriptor_ = -1;
  std::unordered_map<int, Watched> watched_;
  QTimer timer_;
  std::unique_ptr<IoConnections> work_;
};

}  // namespace pvx
