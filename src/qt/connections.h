// The connections of one I/O loop, written once for both kinds of loop: an
// I/O thread of its own (qt/io_thread.h) and the engine's own thread when
// the server runs without I/O threads (qt/engine_io.h). Each connection
// goes through the same states: open and reporting what arrives, closed by
// its element while what is left of its page is written out, lingering to
// drain the peer's last bytes, ended. Its pages are written by one writer,
// from the pieces where they lie, and the limits on how long a page may be
// written and how long a peer may take nothing of it are the same for all.
//
// Nothing here touches the engine: the loop carries out commands given on
// the engine's thread and reports what happened as events, which the
// engine's thread reads from an IoEventQueue. Where the descriptors are
// watched is the loop's own business (IoPoller).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qt/mutex.h"
#include "qt/thread_owner.h"
#include "core/socket_layer.h"

namespace pvx {

using IoClock = std::chrono::steady_clock;

// What an I/O loop reports.
struct IoEvent {
  enum Kind : uint8_t {
    kRequest,       // a connection came in: `descriptor`, `peer`, `local`
    kData,          // `data` arrived on a connection
    kSent,          // the first `sends` texts sent are all with the system
    kPeerClosed,    // the peer has ended the connection (or reset it)
    kFailed,        // the connection broke otherwise
    kListenerDone,  // the loop has let the listening socket go
    kDrained,       // a closed connection has nothing left to write, or was cut
  };
  Kind kind = kData;
  int thread = 0;
  int index = 0;            // the element the connection is on
  uint64_t connection = 0;  // which of the element's connections
  int descriptor = -1;
  uint64_t sends = 0;
  bool last = false;  // kData: the peer ended the connection right after it
  std::string data;
  // kSent: the texts written out, handed back so that they are freed
  // where they were made.
  std::vector<Piece> written;
  std::string peer;   // kRequest: the peer's address
  std::string local;  // kRequest: the address the connection reached
};

// Events from every I/O loop to the engine's thread. `descriptor()` is
// readable from the first Push until TakeAll finds nothing left.
class IoEventQueue {
 public:
  IoEventQueue();
  ~IoEventQueue();
  IoEventQueue(const IoEventQueue&) = delete;
  IoEventQueue& operator=(const IoEventQueue&) = delete;

  int descriptor() const { return wake_; }
  // Any thread; `events` is left empty.
  void PushAll(std::vector<IoEvent>& events) EXCLUDES(mutex_);
  // On the thread that made the queue: moves every waiting event to the
  // end of `into`; false (and the descriptor no longer readable) when none
  // waited.
  bool TakeAll(std::deque<IoEvent>& into) EXCLUDES(mutex_);

 private:
  ThreadOwner reader_;
  Mutex mutex_;
  std::vector<IoEvent> waiting_ GUARDED_BY(mutex_);
  bool signalled_ GUARDED_BY(mutex_) = false;
  int wake_ = -1;
};

// A command from the engine's thread to an I/O loop.
struct IoCommand {
  enum Kind : uint8_t { kListen, kStopListening, kPause, kResume, kAdopt, kReject, kSend, kClose, kCut, kStop };
  explicit IoCommand(Kind k, int fd = -1, int i = 0, uint64_t c = 0)
      : kind(k), descriptor(fd), index(i), connection(c) {}
  Kind kind;
  int descriptor = -1;
  int index = 0;
  uint64_t connection = 0;
  bool peerDone = false;
  bool reportDrained = false;
  IoClock::time_point deadline{};
  IoClock::duration stalled{};  // kAdopt: how long the peer may take nothing
  Pieces pieces;                // kSend: the texts, in order
};

// The commands an I/O loop takes, from the engine's thread (the one that
// made the loop; each checks it). Commands to one loop are carried out in
// the order given, and the events of one connection are reported in the
// order they happened. Adopt, Reject, Send, Close and Cut may be held until
// the next Wake, so that a round of events costs a loop one wake-up rather
// than one per command; the others take effect at once.
class IoLoop {
 public:
  virtual ~IoLoop() = default;

  // Takes over `descriptor`, the loop's listening socket, and accepts from
  // it (unless accepting is paused).
  void Listen(int descriptor);
  // Closes the listening socket, then reports kListenerDone.
  void StopListening();
  void PauseAccepting(bool paused);
  // Serves connection `descriptor` (one of this loop's kRequest) as
  // connection `connection` of element `index`: reports what arrives. A
  // peer that takes nothing of a page for `stalled` is cut.
  void Adopt(int descriptor, int index, uint64_t connection, IoClock::duration stalled);
  // Closes a connection nobody adopted.
  void Reject(int descriptor);
  // Queues the pieces (moved, not copied) behind what the connection
  // queued before, written in order as one text; kSent follows once
  // everything queued is with the system.
  void Send(int descriptor, Pieces pieces);
  // The connection no longer belongs to its element: nothing more is
  // reported but, when `reportDrained`, one kDrained once nothing is left
  // to write (or the connection is cut). What is still queued is written
  // out until `deadline`, while the peer takes some of it at least every
  // `stalled` of its Adopt; then the connection ends: closed at once when
  // `peerDone` (the peer owes nothing) and nothing unread is left,
  // otherwise our side is shut and the peer's last bytes are read and
  // dropped until it closes too, or a few seconds pass. At or after
  // `deadline`, or when the peer has closed, the connection is cut.
  void Close(int descriptor, bool peerDone, IoClock::time_point deadline, bool reportDrained);
  // Drops what connection `connection` on `descriptor` still has to write
  // and cuts it: a closed one ends (kDrained), an open one is shut down
  // and reported as closed by its peer. Nothing when the descriptor now
  // holds another connection.
  void Cut(int descriptor, uint64_t connection);
  // Lets the loop carry out the commands held.
  virtual void Wake() = 0;

 protected:
  // Carries out `command` or holds it; `wake` for one that may not wait.
  virtual void Post(IoCommand command, bool wake) = 0;

  ThreadOwner engine_;  // the thread that gives the commands
};

// Where a loop's descriptors are watched. A descriptor is watched from
// WatchListener(on) or Watch until WatchListener(off) or Unwatch, which
// come before it is closed.
class IoPoller {
 public:
  virtual ~IoPoller() = default;
  // Starts or stops watching the listening socket for connection requests;
  // whether it is watched now.
  virtual bool WatchListener(int descriptor, bool on) = 0;
  // Starts watching connection `descriptor` (`tag` names it to the loop);
  // false when it cannot be watched.
  virtual bool Watch(int descriptor, void* tag) = 0;
  virtual void Unwatch(int descriptor) = 0;
  // What the connection waits for now: a poller that reports readiness as
  // long as it lasts watches only for that.
  virtual void Wants(int descriptor, bool read, bool write) = 0;
};

// The connections of one loop. Every method runs on the loop's thread
// (each checks it); the loop calls them and passes on the events.
class IoConnections {
 public:
  // `id` names the loop in its events.
  IoConnections(int id, IoPoller& poller);
  IoConnections(const IoConnections&) = delete;
  IoConnections& operator=(const IoConnections&) = delete;
  // Closes every descriptor still held. Only once the loop has stopped,
  // from the thread that stopped it.
  ~IoConnections();

  // From now on owned by the calling thread (see ThreadOwner::TakeOver).
  void TakeOver() { loop_.TakeOver(); }

  void Carry(IoCommand& command);
  // The listening socket is ready: takes what came.
  void Accept();
  // The connection `tag` of Watch names is ready for reading or writing.
  void Ready(void* tag, bool readable, bool writable);
  // The rests and the sweep that are due at `now`.
  void Tick(IoClock::time_point now);
  // How long the loop may wait for readiness before Tick has work, -1 for
  // as long as it likes.
  int WaitMs() const;
  // The events of the round so far; the loop pushes them out.
  std::vector<IoEvent>& Events() { return outgoing_; }
  // The round of events is over: what ended in it is freed.
  void EndRound();

 private:
  struct Connection;

  void Read(Connection& c);
  // Hands what the connection has queued to the system, as far as it
  // takes it now.
  void Write(Connection& c);
  // The connection's element gets to know that everything it sent is with
  // the system, when it does not yet.
  void ReportSent(Connection& c);
  void Report(Connection& c, IoEvent::Kind kind);
  // After Close: the next step once nothing is left to write.
  void Finish(Connection& c);
  void Linger(Connection& c);
  void End(Connection& c);
  // Drops what is left to write and shuts an open connection down; it
  // stays until its element lets it go.
  void CutOpen(Connection& c);
  void ReportDrained(Connection& c);
  // Ends the closed connections whose time is up and cuts those whose
  // peer has taken nothing for too long.
  void EndOverdue();
  void WatchListener(bool on);
  // Tells the poller what the connection waits for now.
  void Sync(Connection& c);

  const int id_;
  IoPoller& poller_;
  ThreadOwner loop_;
  int listener_ = -1;
  bool paused_ = false;
  bool watchingListener_ = false;
  IoClock::time_point acceptAgain_{};  // after running out of descriptors

  std::unordered_set<int> unadopted_;  // reported, neither adopted nor rejected yet
  std::unordered_map<int, std::unique_ptr<Connection>> connections_;
  // Ended in this round of events; freed once the round is over, since
  // later events of the round may still name them.
  std::vector<std::unique_ptr<Connection>> ended_;
  IoClock::time_point lastSweep_{};
  std::vector<IoEvent> outgoing_;  // reported at the end of the round
};

}  // namespace pvx
