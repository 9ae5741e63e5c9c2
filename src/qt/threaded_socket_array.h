// The socket array `TCPIP`: element 0 listens, elements 1..count serve a
// connection each. The system work (accepting, reading, writing, closing)
// is done by I/O loops (qt/connections.h): I/O threads of their own, or,
// with none, one loop on the engine's thread. The engine's thread keeps the
// elements' states and raises the events, the same for both, in the same
// order for each element.
//
// Each element's state changes only on the engine's thread: when an event
// of its connection is raised there, or by an operation. The loops report
// through one queue, which a socket notifier on the engine's thread
// empties one event at a time; the queue's descriptor stays readable while
// events wait, so a handler that lets events run has the others' events
// raised meanwhile, as the sockets' own notifiers would: connection
// requests, send completions, peer closes. With I/O threads data arrivals
// are the exception: they wait for the handler raised by this array that
// lets events run to return, so that one request's handler does not wait
// for others begun inside it.
#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qt/connections.h"
#include "qt/thread_owner.h"
#include "core/socket_layer.h"

class QSocketNotifier;

namespace pvx {

// Every method runs on the engine's thread, the one that made the array
// (each checks it); the events are raised there too.
class ThreadedSocketArray : public QObject, public SocketLayer {
  Q_OBJECT
 public:
  // `events` must outlive the array; `threads` I/O threads, 0 for none
  // (the system work on the engine's thread).
  ThreadedSocketArray(SocketEvents& events, int threads);
  // Stops the threads; every connection still open is cut.
  ~ThreadedSocketArray() override;

  void Create(int count) override;
  int Count() const override {
    owner_.Check();
    return int(elements_.size()) - 1;
  }
  // Element 0: listening, closed, or closing (kClosing) while an I/O
  // thread still holds its listening socket after Close(0).
  int State(int index) const override;
  void SetLocalPort(int index, int port) override;
  int LocalPort(int index) const override;
  void SetListenAddress(const std::string& address) override {
    owner_.Check();
    listenAddress_ = address;
  }
  // Element 0 listens: every I/O thread that gets a listening socket of its
  // own (qt/listen_on.h: a group sharing the port) accepts from it; fails
  // (nothing left listening) when none does, or when something else holds
  // the port.
  bool Listen(std::string* error) override;
  int ListeningPort() const;
  // The I/O threads that hold a listening socket: those that got one at
  // Listen, until each reports letting it go after Close(0).
  int ListeningThreads() const {
    owner_.Check();
    return listenersHeld_;
  }
  // The I/O loop that serves element `index`'s connection; -1 when it
  // has none.
  int ThreadOf(int index) const {
    owner_.Check();
    const Element* e = At(index);
    return e && index > 0 && e->descriptor >= 0 ? e->thread : -1;
  }
  // The queue the I/O threads report through: a test pushes events of its
  // own into it, as a thread would.
  IoEventQueue& EventQueue() {
    owner_.Check();
    return queue_;
  }
  // How a thread's listening socket is made beside the group's first
  // (by default ListenBeside): a test puts one in its place that fails.
  void SetMakeListener(std::function<int(int first)> make) {
    owner_.Check();
    makeListener_ = std::move(make);
  }
  // A listening socket handed to the program (-1: none): Listen then gives
  // every I/O thread a descriptor of it instead of a group of its own, and
  // each accepts from that one queue (their watches of it exclusive, so a
  // connection wakes one thread). The socket itself is never closed here.
  void SetInheritedListener(int descriptor) {
    owner_.Check();
    inherited_ = descriptor;
  }
  void Accept(int index, intptr_t requestId) override;
  void Reject(intptr_t requestId) override;
  void PauseAccepting(bool paused) override;
  bool ShortOfDescriptors() const override;
  std::string Receive(int index) override;
  // The pieces go to the I/O loop as they are, and out in one write as far
  // as the system takes them.
  void SendPieces(int index, Pieces pieces) override;
  void Close(int index) override;
  void MarkRequestWhole(int index) override;
  std::string RemoteHost(int index) const override;
  std::string DefaultValue(int index) const override;
  std::string LocalAddress(int index) const override;
  std::string RequestPeer(intptr_t requestId) const override;
  void SetMaxPendingBytes(size_t bytes) override {
    owner_.Check();
    maxPending_ = bytes;
  }
  void SetTimeLimits(int writeMs, int stalledMs) override {
    owner_.Check();
    writeMs_ = writeMs;
    stalledMs_ = stalledMs;
  }
  size_t PendingBytes() const override {
    owner_.Check();
    return pendingTotal_;
  }

 private:
  struct Element {
    int state = kClosed;
    int port = 0;
    int thread = 0;
    int descriptor = -1;      // the connection's, -1 while there is none
    uint64_t connection = 0;  // tells its events from an earlier one's
    uint64_t sends = 0;       // Sends on the connection so far
    bool sending = false;
    bool whole = false;       // the peer has sent its whole request
    IoClock::time_point acceptedAt{};
    size_t pending = 0;       // bytes of the Sends not yet all with the system
    IoClock::time_point pendingSince{};
    std::string received;     // arrived, not yet taken by Receive
    std::string peer;
    std::string local;
  };
  // A connection request raised and not yet accepted or rejected.
  struct Request {
    int thread = 0;
    std::string peer;
    std::string local;
  };

  Element* At(int index);
  const Element* At(int index) const;
  // Raises the waiting events one by one.
  void Deliver();
  void Raise(IoEvent& event);
  // The thread of a connection command just given: woken at once outside
  // a round of events, at the next batch within one.
  void Held(int thread);
  void WakeHeld();
  // Counts `bytes` more for element `e`, and past the bound cuts the
  // connection holding the oldest page.
  void Pend(Element& e, size_t bytes);
  void Unpend(Element& e);
  void CutOldest();

  ThreadOwner owner_;
  SocketEvents& events_;
  IoEventQueue queue_;
  std::vector<std::unique_ptr<IoLoop>> threads_;
  // Arrivals wait while a handler lets events run (with I/O threads).
  bool holdArrivals_ = false;
  std::deque<IoEvent> taken_;  // taken from the queue, not yet raised
  // Arrivals (and what came after them on their connections) held back
  // while a handler lets events run; raised first when no handler does.
  std::deque<IoEvent> later_;
  std::unordered_set<uint64_t> laterConnections_;
  QSocketNotifier* notifier_ = nullptr;
  bool listening_ = false;  // from Listen to Close(0)
  int listeningPort_ = 0;
  int listenersHeld_ = 0;  // I/O threads still holding a listening socket
  std::vector<char> holdsListener_;  // per thread: holds one
  std::function<int(int)> makeListener_;
  int inherited_ = -1;
  std::string listenAddress_;
  bool paused_ = false;
  std::vector<Element> elements_;
  std::unordered_map<intptr_t, Request> requests_;
  uint64_t nextConnection_ = 1;
  size_t maxPending_ = kDefaultMaxPendingBytes;
  size_t pendingTotal_ = 0;  // of every element's `pending`
  int writeMs_ = kConnectionLifeMs;
  int stalledMs_ = kStalledReaderMs;
  int rounds_ = 0;  // rounds of Deliver under way, nested ones included
  std::vector<char> held_;  // per thread: holds connection commands
};

}  // namespace pvx
