// The running server on Qt: the state, the socket array `TCPIP`, and the
// 5-second timer `IndexCountTimer`, all on the one thread.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <memory>

#include "server/host.h"
#include "server/socket_layer.h"
#include "server/state.h"

namespace pvx {

class QtSocketArray;

// Host on the Qt event loop. Notices go to standard error; the window
// overrides them with message boxes.
class QtHost : public Host {
 public:
  QtHost();
  DateTime Now() override;
  uint32_t TickMs() override;
  void LetEventsRun() override;
  void Defer(std::function<void()> fn) override;
  void Notice(const std::string& text, const std::string& title,
              bool exclamation) override;

 private:
  QElapsedTimer ticks_;
  qint64 lastPass_ = -1000000000;  // nanoseconds, on ticks_
  bool inPass_ = false;            // a yield is letting events run
  static constexpr uint32_t kYieldsPerClockRead = 8;
  uint32_t yields_ = 0;
  qint64 nowSecond_ = -1;
  DateTime now_;
};

class ServerApp : public QObject {
  Q_OBJECT
 public:
  // `host` must outlive the ServerApp.
  explicit ServerApp(Host& host, std::string commandLine = {});
  ~ServerApp() override;
  ServerApp(const ServerApp&) = delete;
  ServerApp& operator=(const ServerApp&) = delete;

  State& state() { return st_; }

  // Start-up; throws FatalError. Starts the timer. Once the listener is
  // open, writes the listening line to standard output.
  void Start();
  // "&Restart Server"; writes the listening line again once it listens.
  void Restart();

  // "Palaverix <version> listening on http://ADDRESS:PORT/palaverix/": the
  // bound address, or this host's name when bound to every address.
  std::string ListeningLine() const;

 private:
  // The state is bound to the socket array, so the array and the events it
  // hands to the state are made first (events_ holds a reference to st_,
  // used only when the array raises an event), and are destroyed after the
  // state: the array raises no events once the state is gone, because its
  // destructor disconnects every socket first.
  std::unique_ptr<SocketEvents> events_;
  std::unique_ptr<QtSocketArray> sockets_;
  State st_;
  QTimer timer_;
};

}  // namespace pvx
