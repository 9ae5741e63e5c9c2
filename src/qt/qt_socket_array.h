// The socket array on Qt: a QTcpServer for element 0 and one QTcpSocket
// for each of elements 1..count, made once and used again for every
// connection of that element. Runs on the one Qt thread.
//
// A socket object is never destroyed while the server runs: handlers run
// inside the socket's own signals and let events run, so an object freed
// meanwhile would be used again when they return.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <deque>
#include <functional>
#include <unordered_map>
#include <vector>

#include "qt/thread_owner.h"
#include "core/socket_layer.h"

class QSocketNotifier;
class QTcpSocket;

namespace pvx {

// Every method runs on the engine's thread, the one that made the array
// (each checks it).
class QtSocketArray : public QObject, public SocketLayer {
  Q_OBJECT
 public:
  // `events` must outlive the array.
  explicit QtSocketArray(SocketEvents& events);
  ~QtSocketArray() override;

  void Create(int count) override;
  int Count() const override {
    owner_.Check();
    return int(elements_.size()) - 1;
  }
  int State(int index) const override;
  void SetLocalPort(int index, int port) override;
  int LocalPort(int index) const override;
  void SetListenAddress(const std::string& address) override {
    owner_.Check();
    listenAddress_ = address;
  }
  bool Listen(std::string* error) override;
  // A listening socket handed to the program (-1: none): Listen then listens
  // on a descriptor of it, never closing the socket itself.
  void SetInheritedListener(int descriptor) {
    owner_.Check();
    inherited_ = descriptor;
  }
  // The port element 0 listens on (the one the system chose for port 0);
  // 0 while it does not listen.
  int ListeningPort() const;
  void Accept(int index, intptr_t requestId) override;
  void Reject(intptr_t requestId) override;
  void PauseAccepting(bool paused) override;
  bool ShortOfDescriptors() const override;
  std::string Receive(int index) override;
  void Send(int index, std::string text) override;
  void SendBoth(int index, std::string first, std::string second) override;
  // What the socket holds nothing of yet is handed to the system at once,
  // every piece in one write as far as it takes them; the socket writes
  // the rest from where the pieces lie.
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
  size_t PendingBytes() const override {
    owner_.Check();
    return pendingTotal_;
  }

 private:
  class Listener : public QTcpServer {
   public:
    std::function<void(qintptr)> onIncoming;

   protected:
    void incomingConnection(qintptr descriptor) override { onIncoming(descriptor); }
  };

  struct Element {
    QTcpSocket* socket = nullptr;
    int state = kClosed;
    int port = 0;
    bool sending = false;
    bool whole = false;  // the peer has sent its whole request
    qint64 acceptedAt = 0;  // ms on clock_
    uint64_t connection = 0;  // which of the element's connections
    size_t pending = 0;       // bytes sent and not yet all written
    qint64 pendingSince = 0;  // ms on clock_
    qint64 progressAt = 0;    // the peer last took bytes, or writing began
    int draining = -1;        // kDraining: the descriptor being written out
    bool counted = false;     // holds a descriptor of the DescriptorBudget
    // Every text sent on the connection, in order. The socket writes a
    // large one from where it lies (it holds it without copying), and Close
    // finds in them what the socket has not written yet; kept until the
    // connection has ended.
    std::deque<Piece> outgoing;
  };

  Element* At(int index);
  const Element* At(int index) const;
  // Lets a closed connection finish on a duplicate of its descriptor: our
  // side is shut for writing, and what the peer still sends is read and
  // dropped until it closes too (or a few seconds pass).
  void Linger(int descriptor);
  void EndLinger(int descriptor);
  void EndOverdueLingers();
  void Wire(int index, QTcpSocket* socket);
  // Writes out, on a duplicate of a closed connection's descriptor, the
  // last `unwritten` bytes of `texts` that its socket had not handed to the
  // system yet; then the connection ends as Close would have ended it
  // (lingering unless `peerDone`), or is cut at `deadline`.
  void Drain(int descriptor, std::deque<Piece> texts, size_t unwritten, bool peerDone,
             qint64 deadline, int index);
  void WriteDraining(int descriptor);
  void EndDrain(int descriptor, bool written);

  struct Lingering {
    QSocketNotifier* notifier;
    qint64 since;  // ms on clock_
  };
  struct Draining {
    QSocketNotifier* notifier;
    std::deque<Piece> texts;  // the first one from `offset` is still due
    size_t offset;
    bool peerDone;
    qint64 deadline;  // ms on clock_
    int index;        // the element it keeps in kDraining
    uint64_t connection;
    qint64 progressAt;  // ms on clock_
  };
  // Counts `bytes` more for element `e`, and past the bound cuts the
  // connection holding the oldest page.
  void Pend(Element& e, size_t bytes);
  void Unpend(Element& e);
  void CutOldest();
  // Drops what an open element has left to write and ends its connection,
  // raising a peer close for it from the event loop.
  void CutOpen(int index);
  // Hands what element `index` holds to the system, as far as it takes it
  // now; true when nothing is left.
  bool HandOver(int index);
  // OnSendComplete for element `index` from the event loop, unless its
  // connection has changed or its socket holds bytes again by then.
  void CompleteLater(int index);
  void StartSweeping();
  // A descriptor of the budget closed; accepting resumes once there is room.
  void Gave();
  void PauseForDescriptors();

  ThreadOwner owner_;
  SocketEvents& events_;
  Listener listener_;
  std::string listenAddress_;
  int inherited_ = -1;
  std::vector<Element> elements_;
  bool paused_ = false;
  bool short_ = false;  // accepting paused for want of descriptors
  QTimer shortTimer_;
  // Closed connections still draining, by descriptor; one timer ends the
  // overdue ones (a timer each would cost more than the connections).
  std::unordered_map<int, Lingering> lingering_;
  // Closed connections whose page is still being written, by descriptor;
  // the same timer cuts the overdue ones.
  std::unordered_map<int, Draining> draining_;
  QTimer lingerTimer_;
  QElapsedTimer clock_;
  uint64_t nextConnection_ = 1;
  size_t maxPending_ = kDefaultMaxPendingBytes;
  size_t pendingTotal_ = 0;  // of every element's `pending`
};

}  // namespace pvx
