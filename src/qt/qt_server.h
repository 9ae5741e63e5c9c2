// The running server on Qt: the state, the socket array `TCPIP` wired to
// the engine, and the 5-second timer `IndexCountTimer`, all on the one
// thread.
#pragma once

#include <QObject>
#include <memory>
#include <string>

#include "qt/pool_events.h"
#include "qt/sweep_timer.h"
#include "core/host.h"
#include "chat/state.h"

namespace pvx {

class SocketArray;

class QtServer : public QObject {
  Q_OBJECT
 public:
  // `host` must outlive the QtServer.
  explicit QtServer(Host& host, std::string commandLine = {});
  ~QtServer() override;
  QtServer(const QtServer&) = delete;
  QtServer& operator=(const QtServer&) = delete;

  State& state() { return st_; }

  // The visitors' listening socket handed to the program (-1: none), set
  // before Start: see SocketArray::SetInheritedListener.
  void SetInheritedListener(int descriptor);
  // Start-up; throws FatalError. Starts the timer. Once the listener is
  // open, writes the listening line to standard output. An inherited socket
  // bound elsewhere than the settings say is a ListenError that says only
  // that.
  void Start();
  // "&Restart Server"; writes the listening line again once it listens.
  void Restart();
  // The end of a server whose visitors' socket outlives it (an inherited
  // one): it stops accepting, so that what arrives from then on waits in
  // the socket's queue for the next program, answers every waiting
  // "Listen", and lets events run until every connection it took has had
  // its answer, for at most `limitMs`.
  void FinishTakenRequests(int limitMs);

  // "Palaverix <version> listening on http://ADDRESS:PORT/palaverix/": the
  // bound address, or this host's name when bound to every address.
  std::string ListeningLine() const;

 private:
  // The state is bound to the socket array, so the array and the events it
  // hands to the state are made first (events_ holds a reference to st_,
  // used only when the array raises an event), and are destroyed after the
  // state: the array raises no events once the state is gone, because its
  // destructor disconnects every socket first.
  PoolEvents events_{st_};
  std::unique_ptr<SocketArray> sockets_;
  State st_;
  SweepTimer timer_{st_};
};

}  // namespace pvx
