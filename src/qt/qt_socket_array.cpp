/*
 * Carries the engine's connections on one Qt thread, in an array of reused elements whose element
 * 0 stands for the listener. An accepted descriptor goes up as a request and comes back through
 * Accept or Reject. A page is offered to the system directly and the QTcpSocket takes the rest;
 * Close moves what is still unwritten to a duplicate descriptor, which is drained, then lingers or
 * is closed. Unsent pages are counted per element and in total, and past a bound the oldest is
 * cut. Calls put off to the event loop carry the connection's number, so that they do not touch
 * its successor.
 */
#include "qt/qt_socket_array.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <QHostAddress>
#include <QSignalBlocker>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include "qt/descriptor_budget.h"
#include "qt/listen_on.h"

namespace pvx {

namespace {

// How long a closed connection may linger to drain the peer's last bytes.
constexpr int kLingerMs = 5000;
// The most pieces one write hands to the system.
constexpr size_t kMostParts = 64;

// Whether the peer has sent bytes that nobody has read yet.
bool Unread(int descriptor) {
  char probe;
  // Peeking leaves the byte for a later read. An end of stream (0) and an empty or failed socket
  // (-1) both count as nothing unread.
  return ::recv(descriptor, &probe, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// An IPv4 peer on a socket that takes both families shows up as an IPv4-mapped IPv6 address; it is
// written in plain dotted form, so that one peer reads the same on either kind of socket.
std::string AddressText(const QHostAddress& address) {
  bool isV4 = false;
  const quint32 v4 = address.toIPv4Address(&isV4);
  if (isV4) return QHostAddress(v4).toString().toStdString();
  return address.toString().toStdString();
}

}  // namespace

QtSocketArray::QtSocketArray(SocketEvents& events) : events_(events) {
  listener_.onIncoming = [this](qintptr descriptor) {
    // Counted before Room is asked, so that the answer includes this descriptor. From here the
    // engine holds it until it calls Accept or Reject.
    DescriptorBudget::TakeAnyway();
    if (!DescriptorBudget::Room()) PauseForDescriptors();
    events_.OnConnectionRequest(intptr_t(descriptor));
  };
  // The listener pauses itself when the system has no descriptor left.
  connect(&listener_, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) { PauseForDescriptors(); });
  shortTimer_.setInterval(100);
  // Room may come back without a descriptor being given back here, so Gave is also tried ten times
  // a second while the listener is held for want of one.
  connect(&shortTimer_, &QTimer::timeout, this, [this] { Gave(); });
  listener_.setListenBacklogSize(1024);
  clock_.start();
  lingerTimer_.setInterval(1000);
  connect(&lingerTimer_, &QTimer::timeout, this, [this] { EndOverdueLingers(); });
}

QtSocketArray::~QtSocketArray() {
  owner_.Check();
  for (const auto& [descriptor, l] : lingering_) ::close(descriptor);
  for (const auto& [descriptor, d] : draining_) ::close(descriptor);
  for (Element& e : elements_) {
    if (e.socket) {
      // Disconnected first: abort raises the socket's signals, and their handlers would call into
      // the engine while it is being taken down.
      e.socket->disconnect(this);
      e.socket->abort();
      delete e.socket;
    }
  }
}

// Null outside the array. Element 0 is found too but has no socket, so callers test the socket as
// well. Create replaces the elements, which is why delayed calls keep the index and look it up
// again rather than hold the pointer.
QtSocketArray::Element* QtSocketArray::At(int index) {
  if (index < 0 || index >= int(elements_.size())) return nullptr;
  return &elements_[size_t(index)];
}

const QtSocketArray::Element* QtSocketArray::At(int index) const {
  return const_cast<QtSocketArray*>(this)->At(index);
}

void QtSocketArray::Create(int count) {
  owner_.Check();
  // The listener's port is kept on element 0 and has to survive the resizing.
  const int listenerPort = elements_.empty() ? 0 : elements_[0].port;
  for (int i = 1; i < int(elements_.size()); ++i) Close(i);
  // Sizing happens at start-up, before any handler runs: the old objects
  // may go now.
  for (Element& e : elements_) delete e.socket;
  // One more than asked for, because of the listener: Create(3) gives elements 0 to 3, with
  // sockets in 1 to 3.
  elements_.assign(size_t(count) + 1, Element{});
  elements_[0].port = listenerPort;
  for (int i = 1; i <= count; ++i) {
    elements_[size_t(i)].socket = new QTcpSocket(this);
    Wire(i, elements_[size_t(i)].socket);
  }
}

// The handlers are connected once for each socket and serve one connection after another on it.
// They find the element by index and test its state, so that a signal raised by an abort after the
// state has changed does nothing.
void QtSocketArray::Wire(int index, QTcpSocket* socket) {
  owner_.Check();
  connect(socket, &QTcpSocket::readyRead, this, [this, index] {
    Element* el = At(index);
    if (el && el->state != kClosed) events_.OnDataArrival(index);
  });
  connect(socket, &QTcpSocket::bytesWritten, this, [this, index, socket] {
    Element* el = At(index);
    if (!el) return;
    el->progressAt = clock_.elapsed();
    if (socket->bytesToWrite() == 0) Unpend(*el);
    // A Send is complete when the socket's buffer is empty, not at each part written; clearing the
    // flag first lets the handler send again.
    if (!el->sending || socket->bytesToWrite() > 0) return;
    el->sending = false;
    events_.OnSendComplete(index);
  });
  // A peer's close can show up as the end of the read channel, as a disconnection and as an error.
  // The first to arrive changes the state, so the engine hears of it once.
  auto peerClosed = [this, index] {
    Element* el = At(index);
    if (!el || el->state != kConnected) return;
    el->state = kClosing;
    events_.OnPeerClose(index);
  };
  connect(socket, &QTcpSocket::readChannelFinished, this, peerClosed);
  connect(socket, &QTcpSocket::disconnected, this, peerClosed);
  connect(socket, &QAbstractSocket::errorOccurred, this,
          [this, index, peerClosed](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::RemoteHostClosedError) {
              peerClosed();
              return;
            }
            Element* el = At(index);
            if (el && el->state == kConnected) el->state = kError;
          });
}

int QtSocketArray::State(int index) const {
  owner_.Check();
  // Answered by the listener itself, so that it holds true after a failed Listen or a Close of
  // element 0.
  if (index == 0) return listener_.isListening() ? kListening : kClosed;
  const Element* e = At(index);
  return e ? e->state : kError;
}

void QtSocketArray::SetLocalPort(int index, int port) {
  owner_.Check();
  if (Element* e = At(index)) e->port = port;
}

int QtSocketArray::LocalPort(int index) const {
  owner_.Check();
  const Element* e = At(index);
  return e ? e->port : 0;
}

bool QtSocketArray::Listen(std::string* error) {
  owner_.Check();
  if (listener_.isListening()) return true;
  const int port = elements_.empty() ? 0 : elements_[0].port;
  if (const Status status = ListenOn(listener_, listenAddress_, port); !status.ok()) {
    if (error) *error = status.Text();
    return false;
  }
  // A pause asked for while the listener was closed is put on it now that it is open.
  if (paused_) listener_.pauseAccepting();
  DescriptorBudget::Start();
  return true;
}

int QtSocketArray::ListeningPort() const {
  owner_.Check();
  return listener_.isListening() ? int(listener_.serverPort()) : 0;
}

void QtSocketArray::Accept(int index, intptr_t requestId) {
  owner_.Check();
  Element* e = At(index);
  // A busy or unknown element refuses the connection, and Reject closes the descriptor, so that it
  // does not stay open without an owner.
  if (index == 0 || !e || !e->socket || e->state != kClosed) {
    Reject(requestId);
    return;
  }
  QTcpSocket* socket = e->socket;
  // The abort comes before the clear: the socket's buffer may still point into the pieces.
  socket->abort();
  e->outgoing.clear();
  // On failure the socket has not taken the descriptor, so it is closed and given back to the
  // budget here.
  if (!socket->setSocketDescriptor(qintptr(requestId))) {
    ::close(int(requestId));
    DescriptorBudget::Give();
    Gave();
    e->state = kError;
    return;
  }
  e->counted = true;
  e->state = kConnected;
  e->sending = false;
  e->whole = false;
  e->acceptedAt = clock_.elapsed();
  // A new number for each connection: a delayed call that remembers the old one sees that the
  // element has been reused.
  e->connection = nextConnection_++;
  Unpend(*e);
  // Data may have come with the connection already.
  if (socket->bytesAvailable() > 0) {
    QTimer::singleShot(0, this, [this, index] {
      Element* el = At(index);
      if (el && el->state == kConnected && el->socket->bytesAvailable() > 0) {
        events_.OnDataArrival(index);
      }
    });
  }
}

void QtSocketArray::Reject(intptr_t requestId) {
  owner_.Check();
  ::close(int(requestId));
  DescriptorBudget::Give();
  Gave();
}

// There are two separate reasons to stop accepting: short_ (no descriptors) and paused_ (asked for
// through PauseAccepting). Each is lifted by its own method, and the listener resumes once neither
// holds.
void QtSocketArray::PauseForDescriptors() {
  owner_.Check();
  if (!short_) {
    short_ = true;
    listener_.pauseAccepting();
  }
  if (!shortTimer_.isActive()) shortTimer_.start();
}

void QtSocketArray::Gave() {
  owner_.Check();
  if (!short_ || !DescriptorBudget::Room()) return;
  short_ = false;
  shortTimer_.stop();
  if (!paused_) listener_.resumeAccepting();
}

void QtSocketArray::PauseAccepting(bool paused) {
  owner_.Check();
  if (paused == paused_) return;
  paused_ = paused;
  if (paused) listener_.pauseAccepting();
  else if (!short_) listener_.resumeAccepting();
}

bool QtSocketArray::ShortOfDescriptors() const {
  owner_.Check();
  return short_ || !DescriptorBudget::Room();
}

std::string QtSocketArray::Receive(int index) {
  owner_.Check();
  Element* e = At(index);
  // A connection in kClosing or kError can still be read, so what arrived before the peer closed
  // is not lost.
  if (!e || !e->socket || e->state == kClosed || e->state == kDraining) return {};
  const QByteArray data = e->socket->readAll();
  return std::string(data.constData(), size_t(data.size()));
}

void QtSocketArray::Send(int index, std::string text) {
  Pieces pieces;
  if (!text.empty()) pieces.emplace_back(std::move(text));
  SendPieces(index, std::move(pieces));
}

void QtSocketArray::SendBoth(int index, std::string first, std::string second) {
  Pieces pieces;
  if (!first.empty()) pieces.emplace_back(std::move(first));
  // Kept as two pieces: SendPieces can hand both to the system in one call without joining them.
  if (!second.empty()) pieces.emplace_back(std::move(second));
  SendPieces(index, std::move(pieces));
}

// Offers the pieces to the system in gathered writes, then leaves the rest to the QTcpSocket,
// which may refer to their memory instead of copying it. The pieces therefore stay in the
// element's outgoing until Accept, Close or CutOpen has aborted the socket; appending to a deque
// does not move those already there. Completion comes later from the event loop, through
// CompleteLater or bytesWritten.
void QtSocketArray::SendPieces(int index, Pieces pieces) {
  owner_.Check();
  Element* e = At(index);
  if (!e || !e->socket || e->state == kClosed || e->state == kDraining) return;
  e->sending = true;
  const size_t bytes = PiecesSize(pieces);
  if (bytes == 0) {
    // Nothing to write, so no bytesWritten will come.
    if (e->socket->bytesToWrite() == 0) CompleteLater(index);
    return;
  }
  Pend(*e, bytes);
  // Where the new pieces begin; those before them are already with the system or in the socket's
  // buffer.
  size_t first = e->outgoing.size();
  for (Piece& p : pieces) {
    if (!p.empty()) e->outgoing.push_back(std::move(p));
  }
  // With nothing of the connection's in the socket, the pieces go to the
  // system straight away, together; the order of the bytes stays.
  size_t skip = 0;
  const int descriptor = int(e->socket->socketDescriptor());
  // Writing past a buffer that still holds bytes would put this page in front of them.
  if (e->socket->bytesToWrite() == 0 && e->state == kConnected && descriptor >= 0) {
    while (first < e->outgoing.size()) {
      iovec parts[kMostParts];
      size_t count = 0;
      for (size_t k = first; k < e->outgoing.size() && count < kMostParts; ++k, ++count) {
        const Piece& p = e->outgoing[k];
        const size_t from = count == 0 ? skip : 0;
        parts[count].iov_base = const_cast<char*>(p.data() + from);
        parts[count].iov_len = p.size() - from;
      }
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = count;
      const ssize_t n = ::sendmsg(descriptor, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      // Refused or full: the socket takes the rest, and reports what the
      // system says.
      if (n <= 0) break;
      // The count is taken from the start of the first unfinished piece. With pieces of 100, 200
      // and 300 bytes and 250 taken, the first is done and skip is 150; if the next call takes 60,
      // 60 + 150 = 210 finishes the second and leaves skip at 10 in the third.
      size_t done = size_t(n) + skip;
      while (first < e->outgoing.size() && done >= e->outgoing[first].size()) {
        done -= e->outgoing[first].size();
        ++first;
      }
      skip = done;
    }
    // The socket itself wrote nothing, so no bytesWritten will report the end.
    if (first == e->outgoing.size()) {
      Unpend(*e);
      CompleteLater(index);
      return;
    }
  }
  // The socket writes the rest from where it lies: from a socket chunk's
  // size on it keeps a reference to it rather than a copy.
  for (size_t k = first; k < e->outgoing.size(); ++k) {
    const Piece& p = e->outgoing[k];
    const size_t from = k == first ? skip : 0;
    if (e->socket->write(QByteArray::fromRawData(p.data() + from, qsizetype(p.size() - from))) < 0) {
      e->sending = false;
      e->state = kError;
      break;
    }
  }
  // Past the bound the oldest page is cut, which may be this one.
  while (maxPending_ > 0 && pendingTotal_ > maxPending_) CutOldest();
  // The socket's bytesWritten reports the completion.
}

void QtSocketArray::CompleteLater(int index) {
  owner_.Check();
  Element* e = At(index);
  if (!e) return;
  // By the time this runs the element may have been resized away, reused or given more to send; in
  // the last case bytesWritten reports the end instead. When two of these are queued, the second
  // finds sending cleared unless a new Send has set it.
  QTimer::singleShot(0, this, [this, index, connection = e->connection, socket = e->socket] {
    Element* el = At(index);
    if (!el || el->socket != socket || el->connection != connection || !el->sending ||
        socket->bytesToWrite() > 0) {
      return;
    }
    el->sending = false;
    events_.OnSendComplete(index);
  });
}

void QtSocketArray::MarkRequestWhole(int index) {
  owner_.Check();
  if (Element* e = At(index)) e->whole = true;
}

// Frees the element in one of three ways. The connection ends at once when the peer is gone, or
// when it owes nothing and the page is out; it lingers when the page is out but the peer may still
// be sending; it drains when bytes are unwritten and its time is not up, and the element then
// stays in kDraining until EndDrain.
void QtSocketArray::Close(int index) {
  owner_.Check();
  if (index == 0) {
    listener_.close();
    return;
  }
  Element* e = At(index);
  if (!e || e->state == kDraining) return;
  const bool peerThere = e->state == kConnected;
  // Set before the abort below, whose signals would otherwise be taken for a close by the peer.
  e->state = kClosed;
  e->sending = false;
  const bool peerDone = std::exchange(e->whole, false);
  QTcpSocket* socket = e->socket;
  // Moving the deque leaves the pieces where they are, so the socket's references into them hold
  // until the abort.
  std::deque<Piece> texts = std::exchange(e->outgoing, {});
  if (!socket || socket->state() != QAbstractSocket::ConnectedState || !peerThere) {
    // A peer that has closed takes nothing more: what it has not taken is
    // dropped.
    if (socket) socket->abort();
    Unpend(*e);
    if (std::exchange(e->counted, false)) {
      DescriptorBudget::Give();
      Gave();
    }
    return;
  }
  // A peer that sent its whole request owes nothing more: the connection
  // can end at once. Any other may still be sending, and closing with its
  // bytes unread would reset the connection under the page it is reading.
  const bool owesNothing = peerDone && socket->bytesAvailable() == 0;
  const qint64 unwritten = socket->bytesToWrite();
  const qint64 deadline = e->acceptedAt + kConnectionLifeMs;
  // What the socket has not handed to the system yet (a refusal sent, then
  // the connection closed at once; a peer that shut its side while reading)
  // is written out from the texts after the element is free, unless the
  // connection is too old already: then it is cut here.
  int duplicate = -1;
  if ((unwritten > 0 && clock_.elapsed() < deadline) || (unwritten == 0 && !owesNothing)) {
    // The abort closes the socket's own descriptor; the duplicate keeps the connection open beyond
    // it. If dup fails, the connection ends with the abort.
    duplicate = ::dup(int(socket->socketDescriptor()));
  }
  // Aborting drops what the socket holds of the texts; they stay alive
  // until it has.
  socket->abort();
  // A page that goes on to be drained stays counted until EndDrain, since its memory is still
  // held.
  if (duplicate < 0 || unwritten == 0) Unpend(*e);
  // The budget's descriptor goes over to the duplicate, if any.
  const bool counted = std::exchange(e->counted, false);
  if (duplicate < 0) {
    if (counted) {
      DescriptorBudget::Give();
      Gave();
    }
    return;
  }
  // EndDrain and EndLinger each give one descriptor back, so the duplicate has to be counted by
  // now.
  if (!counted) DescriptorBudget::TakeAnyway();
  if (unwritten > 0) {
    // The element stays busy until the page is written or cut.
    e->state = kDraining;
    e->draining = duplicate;
    Drain(duplicate, std::move(texts), size_t(unwritten), owesNothing, deadline, index);
  } else {
    Linger(duplicate);
  }
}

void QtSocketArray::Pend(Element& e, size_t bytes) {
  owner_.Check();
  // The age is that of the oldest unsent page: a further page added before the first is out does
  // not make the element younger for CutOldest.
  if (e.pending == 0) e.pendingSince = e.progressAt = clock_.elapsed();
  e.pending += bytes;
  pendingTotal_ += bytes;
  StartSweeping();
}

// Pages are counted whole until the last byte is out: with 599000 of 600000 bytes written, 600000
// still count. The total is thus an upper bound on what is unsent, and the minimum keeps it from
// wrapping below zero.
void QtSocketArray::Unpend(Element& e) {
  owner_.Check();
  pendingTotal_ -= std::min(pendingTotal_, e.pending);
  e.pending = 0;
}

// Takes the element that has been pending longest out of the total, so each call brings the loop
// in SendPieces nearer its end. With elements pending since 500 and 900 ms, the one from 500 goes.
void QtSocketArray::CutOldest() {
  owner_.Check();
  int oldest = 0;
  for (int i = 1; i < int(elements_.size()); ++i) {
    const Element& e = elements_[size_t(i)];
    if (e.pending > 0 && (oldest == 0 || e.pendingSince < elements_[size_t(oldest)].pendingSince)) oldest = i;
  }
  if (oldest == 0) {
    // No element accounts for the total; left as it is, it would keep the caller's loop going for
    // ever.
    pendingTotal_ = 0;
    return;
  }
  Element& e = elements_[size_t(oldest)];
  if (e.state == kDraining) {
    EndDrain(e.draining, false);
  } else if (e.socket && e.state == kConnected && HandOver(oldest)) {
    // Only what the system would not take is cut.
  } else {
    CutOpen(oldest);
  }
  Unpend(e);
}

// Last try before a cut: flushes what the system will take now, and succeeds if that empties the
// buffer. The blocked bytesWritten cannot report the completion, so a timer does.
bool QtSocketArray::HandOver(int index) {
  owner_.Check();
  Element& e = elements_[size_t(index)];
  {
    // The completion is raised from the event loop, not inside a Send.
    const QSignalBlocker quiet(e.socket);
    e.socket->flush();
  }
  if (e.socket->bytesToWrite() > 0) return false;
  Unpend(e);
  QTimer::singleShot(0, this, [this, index, connection = e.connection] {
    Element* el = At(index);
    if (!el || el->connection != connection || !el->sending || el->socket->bytesToWrite() > 0) return;
    el->sending = false;
    events_.OnSendComplete(index);
  });
  return true;
}

// Ends an open connection whose page is given up. The engine is told through OnPeerClose, from the
// event loop, unless it has closed or reused the element by then.
void QtSocketArray::CutOpen(int index) {
  owner_.Check();
  Element* e = At(index);
  if (!e || !e->socket) return;
  Unpend(*e);
  if (e->state != kConnected) return;
  // The state first: the socket's own signals then raise nothing.
  e->state = kError;
  e->sending = false;
  e->socket->abort();
  e->outgoing.clear();
  if (std::exchange(e->counted, false)) {
    DescriptorBudget::Give();
    Gave();
  }
  QTimer::singleShot(0, this, [this, index, connection = e->connection] {
    Element* el = At(index);
    if (el && el->connection == connection && el->state == kError) events_.OnPeerClose(index);
  });
}

void QtSocketArray::StartSweeping() {
  owner_.Check();
  if (!lingerTimer_.isActive()) lingerTimer_.start();
}

void QtSocketArray::Drain(int descriptor, std::deque<Piece> texts, size_t unwritten,
                          bool peerDone, qint64 deadline, int index) {
  owner_.Check();
  size_t total = 0;
  for (const Piece& t : texts) total += t.size();
  // The texts include what has been written already, and the unwritten bytes are their tail. With
  // pieces of 100, 200 and 300 bytes and 350 unwritten, skip is 250: the first piece is dropped
  // and writing begins 150 bytes into the second, leaving 50 + 300.
  size_t skip = total - std::min(total, unwritten);
  while (!texts.empty() && skip >= texts.front().size()) {
    skip -= texts.front().size();
    texts.pop_front();
  }
  auto* notifier = new QSocketNotifier(qintptr(descriptor), QSocketNotifier::Write, this);
  draining_[descriptor] = Draining{notifier,    std::move(texts),           skip, peerDone, deadline, index,
                                   At(index)->connection, clock_.elapsed()};
  connect(notifier, &QSocketNotifier::activated, this, [this, descriptor] { WriteDraining(descriptor); });
  if (!lingerTimer_.isActive()) lingerTimer_.start();
}

void QtSocketArray::WriteDraining(int descriptor) {
  owner_.Check();
  const auto it = draining_.find(descriptor);
  if (it == draining_.end()) return;
  Draining& d = it->second;
  while (!d.texts.empty()) {
    const Piece& text = d.texts.front();
    const ssize_t n = ::send(descriptor, text.data() + d.offset, text.size() - d.offset,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      // The offset is kept, and the notifier calls again when there is room; another error cuts
      // the connection.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      EndDrain(descriptor, false);
      return;
    }
    d.offset += size_t(n);
    if (n > 0) d.progressAt = clock_.elapsed();
    if (d.offset == text.size()) {
      d.texts.pop_front();
      d.offset = 0;
    }
  }
  EndDrain(descriptor, true);
}

// Ends a drain, written out or cut, and frees its element, which the engine learns through
// OnSocketFreed. Unread bytes are looked for afresh, because a peer whose request was whole may
// have sent more during the drain.
void QtSocketArray::EndDrain(int descriptor, bool written) {
  owner_.Check();
  const auto it = draining_.find(descriptor);
  if (it == draining_.end()) return;
  QSocketNotifier* notifier = it->second.notifier;
  const bool peerDone = it->second.peerDone;
  const int index = it->second.index;
  const uint64_t connection = it->second.connection;
  // The fields needed below are copied out first, since erasing destroys the entry.
  draining_.erase(it);
  notifier->setEnabled(false);
  // Deleted later because this may run inside the notifier's own signal.
  notifier->deleteLater();
  Element* e = At(index);
  // Create may have replaced the element meanwhile; then the descriptor alone is dealt with.
  if (e && e->state == kDraining && e->connection == connection) {
    Unpend(*e);
    e->state = kClosed;
    e->draining = -1;
    // Raised from the event loop: this may run inside a Send.
    QTimer::singleShot(0, this, [this, index, connection] {
      Element* el = At(index);
      if (el && el->state == kClosed && el->connection == connection) events_.OnSocketFreed(index);
    });
  }
  // Once everything is with the system, closing lets it send the rest; a
  // peer still sending is drained first. Otherwise the connection is cut.
  if (written && (!peerDone || Unread(descriptor))) {
    Linger(descriptor);
  } else {
    ::close(descriptor);
    DescriptorBudget::Give();
    Gave();
  }
}

// Tells the peer that the page has ended, then reads and drops what it still sends until it closes
// or fails. With the limit of 5000 ms and a sweep each second, a silent peer is let go after about
// five to six seconds.
void QtSocketArray::Linger(int descriptor) {
  owner_.Check();
  ::shutdown(descriptor, SHUT_WR);
  auto* notifier = new QSocketNotifier(qintptr(descriptor), QSocketNotifier::Read, this);
  lingering_[descriptor] = Lingering{notifier, clock_.elapsed()};
  connect(notifier, &QSocketNotifier::activated, this, [this, descriptor] {
    char drop[4096];
    // One read per activation is enough: the notifier fires again while bytes remain.
    const ssize_t n = ::recv(descriptor, drop, sizeof drop, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      EndLinger(descriptor);
    }
  });
  if (!lingerTimer_.isActive()) lingerTimer_.start();
}

void QtSocketArray::EndLinger(int descriptor) {
  owner_.Check();
  const auto it = lingering_.find(descriptor);
  if (it == lingering_.end()) return;
  QSocketNotifier* notifier = it->second.notifier;
  lingering_.erase(it);
  // Disabled before the close, as the system may hand the same descriptor number to the next
  // connection.
  notifier->setEnabled(false);
  notifier->deleteLater();
  ::close(descriptor);
  DescriptorBudget::Give();
  Gave();
}

void QtSocketArray::EndOverdueLingers() {
  owner_.Check();
  const qint64 now = clock_.elapsed();
  // Collected first, because EndLinger and EndDrain erase from the maps being walked.
  std::vector<int> overdue;
  for (const auto& [descriptor, l] : lingering_) {
    if (now - l.since >= kLingerMs) overdue.push_back(descriptor);
  }
  for (int descriptor : overdue) EndLinger(descriptor);
  overdue.clear();
  for (const auto& [descriptor, d] : draining_) {
    // Two limits: the connection's whole life, however well it progresses, and the time since the
    // peer last took a byte.
    if (now >= d.deadline || now - d.progressAt >= kStalledReaderMs) overdue.push_back(descriptor);
  }
  for (int descriptor : overdue) EndDrain(descriptor, false);
  // Open connections whose peer takes nothing of their page.
  for (int i = 1; i < int(elements_.size()); ++i) {
    const Element& e = elements_[size_t(i)];
    if (e.state == kConnected && e.pending > 0 && e.socket && e.socket->bytesToWrite() > 0 &&
        now - e.progressAt >= kStalledReaderMs) {
      CutOpen(i);
    }
  }
  // Stops when nothing is left to watch; Pend, Drain and Linger start it again.
  if (lingering_.empty() && draining_.empty() && pendingTotal_ == 0) lingerTimer_.stop();
}

std::string QtSocketArray::RemoteHost(int index) const {
  owner_.Check();
  const Element* e = At(index);
  if (!e || !e->socket || e->socket->state() == QAbstractSocket::UnconnectedState) return {};
  return AddressText(e->socket->peerAddress());
}

std::string QtSocketArray::DefaultValue(int index) const { return RemoteHost(index); }

std::string QtSocketArray::LocalAddress(int index) const {
  owner_.Check();
  const Element* e = At(index);
  if (!e || !e->socket || e->socket->state() == QAbstractSocket::UnconnectedState) {
    return "localhost";
  }
  const QHostAddress local = e->socket->localAddress();
  bool isV4 = false;
  const quint32 v4 = local.toIPv4Address(&isV4);
  if (isV4) return QHostAddress(v4).toString().toStdString();
  QHostAddress plain = local;
  // The scope names an interface of this host and means nothing to the peer, so it is left out of
  // the bracketed address.
  plain.setScopeId(QString());
  std::string bracketed = "[";
  bracketed.append(plain.toString().toStdString()).append("]");
  return bracketed;
}

std::string QtSocketArray::RequestPeer(intptr_t requestId) const {
  owner_.Check();
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  // Before Accept there is no QTcpSocket to ask, so the system is asked directly; a peer already
  // gone gives an empty text.
  if (::getpeername(int(requestId), reinterpret_cast<sockaddr*>(&peer), &size) != 0) return {};
  const QHostAddress address(reinterpret_cast<const sockaddr*>(&peer));
  if (address.isNull()) return {};
  return AddressText(address);
}

}  // namespace pvx
