// A thread of its own that does the system work of connections: accepting
// from the listening socket, reading, writing pages to their last byte,
// shutting down, lingering and closing. It touches nothing of the engine
// and nothing of Qt: it takes commands from the engine's thread and reports
// what happened through an IoEventQueue, which the engine's thread reads.
//
// Commands to one thread are carried out in the order given, and the
// events of one connection are reported in the order they happened.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qt/mutex.h"
#include "qt/thread_owner.h"
#include "core/socket_layer.h"

namespace pvx {

using IoClock = std::chrono::steady_clock;

// What an I/O thread reports.
struct IoEvent {
  enum Kind : uint8_t {
    kRequest,       // a connection came in: `descriptor`, `peer`, `local`
    kData,          // `data` arrived on a connection
    kSent,          // the first `sends` texts sent are all with the system
    kPeerClosed,    // the peer has ended the connection (or reset it)
    kFailed,        // the connection broke otherwise
    kListenerDone,  // the thread has let the listening socket go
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

// Events from every I/O thread to the engine's thread. `descriptor()` is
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

class IoThread {
 public:
  // Starts the thread; `events` must outlive it.
  IoThread(int id, IoEventQueue& events);
  // Stops the thread and closes every descriptor it holds.
  ~IoThread();
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;

  // The commands, from the engine's thread (the one that made the thread;
  // each checks it). Adopt, Reject, Send and Close
  // are held until the next Wake (or another command), so that a round of
  // events costs each thread one wake-up rather than one per command; the
  // others wake the thread at once.

  // Takes over `descriptor`, the thread's listening socket, and accepts
  // from it (unless accepting is paused).
  void Listen(int descriptor);
  // Closes the listening socket, then reports kListenerDone.
  void StopListening();
  void PauseAccepting(bool paused);
  // Serves connection `descriptor` (one of this thread's kRequest) as
  // connection `connection` of element `index`: reports what arrives.
  void Adopt(int descriptor, int index, uint64_t connection);
  // Closes a connection nobody adopted.
  void Reject(int descriptor);
  // Queues `text` (moved, not copied) behind what the connection queued
  // before; kSent follows once everything queued is with the system.
  void Send(int descriptor, std::string text, std::string more = {});
  // The same for pieces of text, written in order as one text.
  void Send(int descriptor, Pieces pieces);
  // The connection no longer belongs to its element: nothing more is
  // reported but, when `reportDrained`, one kDrained once nothing is left
  // to write (or the connection is cut). What is still queued is written
  // out until `deadline`, while the peer takes some of it at least every
  // kStalledReaderMs; then the connection ends: closed at once when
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
  // Lets the thread carry out the commands held.
  void Wake();

 private:
  struct Command {
    enum Kind : uint8_t { kListen, kStopListening, kPause, kResume, kAdopt, kReject, kSend, kClose, kCut, kStop };
    explicit Command(Kind k, int fd = -1, int i = 0, uint64_t c = 0)
        : kind(k), descriptor(fd), index(i), connection(c) {}
    Kind kind;
    int descriptor = -1;
    int index = 0;
    uint64_t connection = 0;
    bool peerDone = false;
    bool reportDrained = false;
    IoClock::time_point deadline{};
    Pieces pieces;  // kSend: the texts, in order
  };
  struct Connection;

  void Post(Command command, bool wake) EXCLUDES(mutex_);
  // The thread's loop; everything below runs on it (each checks it).
  void Run() EXCLUDES(mutex_);
  void Carry(Command& command);
  void Accept();
  void Read(Connection& c);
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

  const int id_;
  IoEventQueue& events_;
  ThreadOwner engine_;  // the thread that gives the commands
  ThreadOwner loop_;    // this thread, once Run has begun
  int poll_ = -1;
  int wake_ = -1;
  int listener_ = -1;
  bool paused_ = false;
  bool watchingListener_ = false;
  IoClock::time_point acceptAgain_{};  // after running out of descriptors

  // The one meeting point of the two threads: the commands given and not
  // yet taken, and whether the thread sleeps.
  Mutex mutex_;
  std::vector<Command> commands_ GUARDED_BY(mutex_);
  bool sleeping_ GUARDED_BY(mutex_) = false;  // waits in epoll_wait with no command to carry out

  std::unordered_set<int> unadopted_;  // reported, neither adopted nor rejected yet
  std::unordered_map<int, std::unique_ptr<Connection>> connections_;
  // Ended in this round of events; freed once the round is over, since
  // later events of the round may still name them.
  std::vector<std::unique_ptr<Connection>> ended_;
  int closedCount_ = 0;  // connections closed by the engine and not ended
  IoClock::time_point lastSweep_{};
  std::vector<IoEvent> outgoing_;  // reported at the end of the round
  std::thread thread_;
};

}  // namespace pvx
