#include "qt/threaded_socket_array.h"

#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "qt/descriptor_budget.h"
#include "qt/engine_io.h"
#include "qt/io_thread.h"
#include "qt/listen_on.h"

namespace pvx {

ThreadedSocketArray::ThreadedSocketArray(SocketEvents& events, int threads) : events_(events) {
  holdArrivals_ = threads > 0;
  if (threads <= 0) threads_.push_back(std::make_unique<EngineIo>(0, queue_));
  for (int i = 0; i < threads; ++i) threads_.push_back(std::make_unique<IoThread>(i, queue_));
  held_.assign(threads_.size(), 0);
  holdsListener_.assign(threads_.size(), 0);
  makeListener_ = [](int first) { return ListenBeside(first); };
  notifier_ = new QSocketNotifier(qintptr(queue_.descriptor()), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { Deliver(); });
}

ThreadedSocketArray::~ThreadedSocketArray() {
  owner_.Check();
  notifier_->setEnabled(false);
  // The threads close what they hold as they stop.
  threads_.clear();
}

ThreadedSocketArray::Element* ThreadedSocketArray::At(int index) {
  if (index < 0 || index >= int(elements_.size())) return nullptr;
  return &elements_[size_t(index)];
}

const ThreadedSocketArray::Element* ThreadedSocketArray::At(int index) const {
  return const_cast<ThreadedSocketArray*>(this)->At(index);
}

void ThreadedSocketArray::Create(int count) {
  owner_.Check();
  const int listenerPort = elements_.empty() ? 0 : elements_[0].port;
  for (int i = 1; i < int(elements_.size()); ++i) {
    Element& e = elements_[size_t(i)];
    if (e.state == kDraining) {
      threads_[size_t(e.thread)]->Cut(e.descriptor, e.connection);
      Held(e.thread);
    } else {
      Close(i);
    }
  }
  pendingTotal_ = 0;
  elements_.assign(size_t(count) + 1, Element{});
  elements_[0].port = listenerPort;
}

int ThreadedSocketArray::State(int index) const {
  owner_.Check();
  if (index == 0) {
    if (listening_) return kListening;
    return listenersHeld_ > 0 ? kClosing : kClosed;
  }
  const Element* e = At(index);
  return e ? e->state : kError;
}

void ThreadedSocketArray::SetLocalPort(int index, int port) {
  owner_.Check();
  if (Element* e = At(index)) e->port = port;
}

int ThreadedSocketArray::LocalPort(int index) const {
  owner_.Check();
  const Element* e = At(index);
  return e ? e->port : 0;
}

bool ThreadedSocketArray::Listen(std::string* error) {
  owner_.Check();
  if (listening_) return true;
  if (listenersHeld_ > 0) {
    if (error) *error = "The listener is still closing";
    return false;
  }
  const int port = elements_.empty() ? 0 : elements_[0].port;
  int first = inherited_;
  if (first < 0) {
    if (const Status status = OpenListeningGroup(listenAddress_, port, first); !status.ok()) {
      if (error) *error = status.Text();
      return false;
    }
  }
  // Only the threads that got a socket are counted, and told to stop later;
  // the system hands connections only to the sockets that listen.
  int failure = 0;
  for (size_t i = 0; i < threads_.size(); ++i) {
    const int listener = inherited_ >= 0 ? ShareInherited(inherited_) : makeListener_(first);
    if (listener < 0) {
      failure = errno;
      continue;
    }
    holdsListener_[i] = 1;
    ++listenersHeld_;
    threads_[i]->PauseAccepting(paused_);
    threads_[i]->Listen(listener);
  }
  listeningPort_ = BoundPort(first);
  if (first != inherited_) ::close(first);
  if (listenersHeld_ == 0) {
    if (error) *error = std::string("No I/O thread could take the listening socket: ") + std::strerror(failure);
    return false;
  }
  listening_ = true;
  DescriptorBudget::Start();
  return true;
}

int ThreadedSocketArray::ListeningPort() const {
  owner_.Check();
  return listening_ ? listeningPort_ : 0;
}

void ThreadedSocketArray::Accept(int index, intptr_t requestId) {
  owner_.Check();
  Element* e = At(index);
  const auto request = requests_.find(requestId);
  if (index == 0 || !e || e->state != kClosed || e->descriptor >= 0 || request == requests_.end()) {
    Reject(requestId);
    return;
  }
  e->state = kConnected;
  e->thread = request->second.thread;
  e->descriptor = int(requestId);
  e->connection = nextConnection_++;
  e->sends = 0;
  e->sending = false;
  e->whole = false;
  e->acceptedAt = IoClock::now();
  e->pending = 0;
  e->received.clear();
  e->peer = std::move(request->second.peer);
  e->local = std::move(request->second.local);
  requests_.erase(request);
  threads_[size_t(e->thread)]->Adopt(e->descriptor, index, e->connection, std::chrono::milliseconds(stalledMs_));
  Held(e->thread);
}

void ThreadedSocketArray::Reject(intptr_t requestId) {
  owner_.Check();
  const auto request = requests_.find(requestId);
  if (request == requests_.end()) return;
  const int thread = request->second.thread;
  threads_[size_t(thread)]->Reject(int(requestId));
  requests_.erase(request);
  Held(thread);
}

void ThreadedSocketArray::PauseAccepting(bool paused) {
  owner_.Check();
  if (paused == paused_) return;
  paused_ = paused;
  for (const auto& thread : threads_) thread->PauseAccepting(paused);
}

// Each loop's listener rests while the budget has no room (IoConnections::Accept).
bool ThreadedSocketArray::ShortOfDescriptors() const {
  owner_.Check();
  return !DescriptorBudget::Room();
}

std::string ThreadedSocketArray::Receive(int index) {
  owner_.Check();
  Element* e = At(index);
  if (!e || e->state == kClosed || e->state == kDraining) return {};
  return std::exchange(e->received, {});
}

void ThreadedSocketArray::SendPieces(int index, Pieces pieces) {
  owner_.Check();
  Element* e = At(index);
  if (!e || e->state == kClosed || e->state == kDraining || e->descriptor < 0) return;
  e->sending = true;
  ++e->sends;
  const size_t bytes = PiecesSize(pieces);
  threads_[size_t(e->thread)]->Send(e->descriptor, std::move(pieces));
  Held(e->thread);
  Pend(*e, bytes);
}

void ThreadedSocketArray::Pend(Element& e, size_t bytes) {
  owner_.Check();
  if (e.pending == 0) e.pendingSince = IoClock::now();
  e.pending += bytes;
  pendingTotal_ += bytes;
  while (maxPending_ > 0 && pendingTotal_ > maxPending_) CutOldest();
}

void ThreadedSocketArray::Unpend(Element& e) {
  owner_.Check();
  pendingTotal_ -= std::min(pendingTotal_, e.pending);
  e.pending = 0;
}

void ThreadedSocketArray::CutOldest() {
  owner_.Check();
  Element* oldest = nullptr;
  for (size_t i = 1; i < elements_.size(); ++i) {
    Element& e = elements_[i];
    if (e.pending > 0 && e.descriptor >= 0 && (!oldest || e.pendingSince < oldest->pendingSince)) oldest = &e;
  }
  if (!oldest) {
    pendingTotal_ = 0;
    return;
  }
  // The thread reports the cut: kDrained for a closed connection, a peer
  // close for an open one.
  Unpend(*oldest);
  threads_[size_t(oldest->thread)]->Cut(oldest->descriptor, oldest->connection);
  Held(oldest->thread);
}

void ThreadedSocketArray::MarkRequestWhole(int index) {
  owner_.Check();
  if (Element* e = At(index)) e->whole = true;
}

void ThreadedSocketArray::Close(int index) {
  owner_.Check();
  if (index == 0) {
    if (!listening_) return;
    listening_ = false;
    for (size_t i = 0; i < threads_.size(); ++i) {
      if (holdsListener_[i]) threads_[i]->StopListening();
    }
    return;
  }
  Element* e = At(index);
  if (!e || e->state == kDraining) return;
  // A page still being written to a peer that is there keeps the element
  // busy until kDrained.
  const bool draining = e->state == kConnected && e->sending && e->descriptor >= 0;
  e->state = draining ? kDraining : kClosed;
  e->sending = false;
  const bool peerDone = std::exchange(e->whole, false);
  if (e->descriptor >= 0) {
    threads_[size_t(e->thread)]->Close(e->descriptor, peerDone,
                                       e->acceptedAt + std::chrono::milliseconds(writeMs_), draining);
    Held(e->thread);
  }
  e->received.clear();
  e->peer.clear();
  e->local.clear();
  if (draining) return;
  Unpend(*e);
  e->descriptor = -1;
  e->connection = 0;
  e->received.clear();
  e->peer.clear();
  e->local.clear();
}

std::string ThreadedSocketArray::RemoteHost(int index) const {
  owner_.Check();
  const Element* e = At(index);
  return e && e->state != kClosed ? e->peer : std::string();
}

std::string ThreadedSocketArray::DefaultValue(int index) const { return RemoteHost(index); }

std::string ThreadedSocketArray::LocalAddress(int index) const {
  owner_.Check();
  const Element* e = At(index);
  return e && e->state != kClosed && !e->local.empty() ? e->local : "localhost";
}

std::string ThreadedSocketArray::RequestPeer(intptr_t requestId) const {
  owner_.Check();
  const auto request = requests_.find(requestId);
  return request == requests_.end() ? std::string() : request->second.peer;
}

void ThreadedSocketArray::Held(int thread) {
  owner_.Check();
  if (rounds_ > 0) held_[size_t(thread)] = 1;
  else threads_[size_t(thread)]->Wake();
}

void ThreadedSocketArray::WakeHeld() {
  owner_.Check();
  for (size_t i = 0; i < held_.size(); ++i) {
    if (held_[i]) {
      held_[i] = 0;
      threads_[i]->Wake();
    }
  }
}

void ThreadedSocketArray::Deliver() {
  owner_.Check();
  struct Round {
    ThreadedSocketArray& array;
    explicit Round(ThreadedSocketArray& a) : array(a) { ++array.rounds_; }
    ~Round() {
      --array.rounds_;
      array.WakeHeld();
    }
  } round(*this);
  // A handler raised here may let events run, and so come back here: the
  // events are taken from the member one at a time, so that the inner
  // round goes on where the outer one stopped. What the handlers of one
  // batch told the threads goes out before the next batch is taken.
  //
  // One batch is taken per call: under a flood the queue never runs dry,
  // and the event loop (the menu, the timers) must get its turn between
  // batches. The queue's descriptor stays readable while events wait, so
  // the notifier calls again at the loop's next pass.
  bool took = false;
  for (;;) {
    if (rounds_ == 1 && !later_.empty()) {
      IoEvent event = std::move(later_.front());
      later_.pop_front();
      if (later_.empty()) laterConnections_.clear();
      Raise(event);
      continue;
    }
    if (taken_.empty()) {
      WakeHeld();
      if (took || !queue_.TakeAll(taken_)) return;
      took = true;
    }
    IoEvent event = std::move(taken_.front());
    taken_.pop_front();
    // While a handler lets events run, arrivals wait for it to finish, and
    // so do the later events of their connections; the other events go on.
    // A request begun inside another's handler would hold that one up until
    // it is done, and under load they nest deep: the first would wait for
    // all the others.
    if (holdArrivals_ && rounds_ > 1 &&
        (event.kind == IoEvent::kData || laterConnections_.count(event.connection) > 0)) {
      laterConnections_.insert(event.connection);
      later_.push_back(std::move(event));
      continue;
    }
    Raise(event);
  }
}

void ThreadedSocketArray::Raise(IoEvent& event) {
  owner_.Check();
  switch (event.kind) {
    case IoEvent::kRequest:
      requests_[intptr_t(event.descriptor)] =
          Request{event.thread, std::move(event.peer), std::move(event.local)};
      events_.OnConnectionRequest(intptr_t(event.descriptor));
      return;
    case IoEvent::kListenerDone:
      if (size_t(event.thread) < holdsListener_.size() && holdsListener_[size_t(event.thread)]) {
        holdsListener_[size_t(event.thread)] = 0;
        --listenersHeld_;
      }
      return;
    default:
      break;
  }
  Element* e = At(event.index);
  if (!e || e->connection != event.connection || e->state == kClosed) return;
  if (e->state == kDraining) {
    if (event.kind != IoEvent::kDrained) return;
    Unpend(*e);
    e->state = kClosed;
    e->descriptor = -1;
    e->connection = 0;
    events_.OnSocketFreed(event.index);
    return;
  }
  switch (event.kind) {
    case IoEvent::kData: {
      if (e->received.empty()) e->received = std::move(event.data);
      else e->received += event.data;
      // A peer that ends the connection right after its request is gone,
      // as on one thread: the request is handled, and its page dropped.
      const uint64_t connection = e->connection;
      if (event.last) e->state = kClosing;
      events_.OnDataArrival(event.index);
      e = At(event.index);
      if (event.last && e && e->connection == connection && e->state == kClosing) {
        events_.OnPeerClose(event.index);
      }
      return;
    }
    case IoEvent::kSent:
      if (event.sends == e->sends) Unpend(*e);
      if (!e->sending || event.sends != e->sends) return;
      e->sending = false;
      events_.OnSendComplete(event.index);
      return;
    case IoEvent::kPeerClosed:
      if (e->state != kConnected) return;
      e->state = kClosing;
      events_.OnPeerClose(event.index);
      return;
    case IoEvent::kFailed:
      if (e->state == kConnected) e->state = kError;
      return;
    default:
      return;
  }
}

}  // namespace pvx
