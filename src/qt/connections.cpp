#include "qt/connections.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "net/pool.h"
#include "qt/descriptor_budget.h"
#include "qt/wake.h"

namespace pvx {

namespace {

using namespace std::chrono_literals;

// How long a closed connection may linger to drain the peer's last bytes.
constexpr auto kLinger = 5s;
// How often connections are checked for their time being up.
constexpr auto kSweepEvery = 1s;
// The most pieces one write hands to the system (a page's pieces are far
// fewer; the system takes up to IOV_MAX).
constexpr size_t kMostParts = 64;
// How long the listener rests when the process has no descriptor left.
constexpr auto kAcceptRest = 100ms;
// What one connection may have read for its element in all; beyond it the
// loop stops reading, so that the system holds a flooding peer back. The
// pool closes a connection whose request is not complete within
// kMaxRequestBytes; what follows a complete one only tells whether the
// peer is done.
constexpr size_t kMostDelivered = 2 * kMaxRequestBytes;
// Connection requests taken in one go before other work has its turn.
constexpr int kAcceptsPerRound = 64;

bool Retry(int error) { return error == EINTR; }
bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }
bool Reset(int error) { return error == ECONNRESET || error == EPIPE; }

// Whether the peer has sent bytes that nobody has read yet.
bool Unread(int descriptor) {
  char probe;
  return ::recv(descriptor, &probe, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// An address as the socket layer names it: IPv4 (also when it comes
// mapped into IPv6) in dotted form, IPv6 in its short form with the
// interface of a scoped address after "%" unless `bracketed`, then in
// brackets without it, as a URL takes it.
std::string AddressText(const sockaddr_storage& address, bool bracketed) {
  char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 4] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return text;
  }
  if (address.ss_family != AF_INET6) return {};
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
  if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
    ::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
    return text;
  }
  ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
  if (bracketed) return std::string("[") + text + "]";
  std::string result = text;
  char name[IF_NAMESIZE] = {};
  if (v6.sin6_scope_id != 0) {
    result += '%';
    result += ::if_indextoname(v6.sin6_scope_id, name) ? name : std::to_string(v6.sin6_scope_id);
  }
  return result;
}

std::string LocalText(int descriptor) {
  sockaddr_storage local{};
  socklen_t size = sizeof local;
  if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &size) != 0) return {};
  return AddressText(local, true);
}

}  // namespace

// ---- The queue to the engine's thread ---------------------------------------

IoEventQueue::IoEventQueue() : wake_(MakeWake()) {}

IoEventQueue::~IoEventQueue() { ::close(wake_); }

void IoEventQueue::PushAll(std::vector<IoEvent>& events) {
  if (events.empty()) return;
  MutexLock lock(mutex_);
  if (waiting_.empty()) {
    waiting_.swap(events);
  } else {
    for (IoEvent& e : events) waiting_.push_back(std::move(e));
  }
  events.clear();
  if (!signalled_) {
    signalled_ = true;
    Signal(wake_);
  }
}

bool IoEventQueue::TakeAll(std::deque<IoEvent>& into) {
  reader_.Check();
  MutexLock lock(mutex_);
  if (waiting_.empty()) {
    if (signalled_) {
      signalled_ = false;
      TakeWakes(wake_);
    }
    return false;
  }
  for (IoEvent& e : waiting_) into.push_back(std::move(e));
  waiting_.clear();
  return true;
}

// ---- The commands ---------------------------------------------------------------

void IoLoop::Listen(int descriptor) {
  engine_.Check();
  Post(IoCommand{IoCommand::kListen, descriptor}, true);
}
void IoLoop::StopListening() {
  engine_.Check();
  Post(IoCommand{IoCommand::kStopListening}, true);
}
void IoLoop::PauseAccepting(bool paused) {
  engine_.Check();
  Post(IoCommand{paused ? IoCommand::kPause : IoCommand::kResume}, true);
}
void IoLoop::Adopt(int descriptor, int index, uint64_t connection, IoClock::duration stalled) {
  engine_.Check();
  IoCommand c{IoCommand::kAdopt, descriptor, index, connection};
  c.stalled = stalled;
  Post(std::move(c), false);
}
void IoLoop::Reject(int descriptor) {
  engine_.Check();
  Post(IoCommand{IoCommand::kReject, descriptor}, false);
}
void IoLoop::Send(int descriptor, Pieces pieces) {
  engine_.Check();
  IoCommand c{IoCommand::kSend, descriptor};
  c.pieces = std::move(pieces);
  Post(std::move(c), false);
}
void IoLoop::Close(int descriptor, bool peerDone, IoClock::time_point deadline, bool reportDrained) {
  engine_.Check();
  IoCommand c{IoCommand::kClose, descriptor};
  c.peerDone = peerDone;
  c.deadline = deadline;
  c.reportDrained = reportDrained;
  Post(std::move(c), false);
}
void IoLoop::Cut(int descriptor, uint64_t connection) {
  engine_.Check();
  Post(IoCommand{IoCommand::kCut, descriptor, 0, connection}, false);
}

// ---- One connection ---------------------------------------------------------------

struct IoConnections::Connection {
  int descriptor = -1;  // -1 once ended
  int index = 0;
  uint64_t connection = 0;
  bool closed = false;  // the element has let it go: nothing more is reported
  bool peerDone = false;
  bool lingering = false;
  bool peerClosed = false;
  bool broken = false;
  bool reportDrained = false;  // owes its element one kDrained
  size_t delivered = 0;
  // Texts still to write, the first from `offset` on.
  std::deque<Piece> outgoing;
  size_t offset = 0;
  std::vector<Piece> written;  // until the next kSent
  uint64_t sendsQueued = 0;
  uint64_t sendsReported = 0;
  IoClock::duration stalled{};
  IoClock::time_point deadline{};
  IoClock::time_point lingerSince{};
  IoClock::time_point progressAt{};  // the peer last took bytes, or writing began
};

IoConnections::IoConnections(int id, IoPoller& poller) : id_(id), poller_(poller) {}

IoConnections::~IoConnections() {
  for (auto& [descriptor, c] : connections_) {
    poller_.Unwatch(descriptor);
    ::close(descriptor);
    DescriptorBudget::Give();
  }
  for (int descriptor : unadopted_) {
    ::close(descriptor);
    DescriptorBudget::Give();
  }
  if (listener_ >= 0) {
    poller_.WatchListener(listener_, false);
    ::close(listener_);
  }
}

void IoConnections::Carry(IoCommand& command) {
  loop_.Check();
  const int fd = command.descriptor;
  switch (command.kind) {
    case IoCommand::kListen:
      if (listener_ >= 0) {
        WatchListener(false);
        ::close(listener_);
      }
      listener_ = fd;
      watchingListener_ = false;
      WatchListener(!paused_);
      return;
    case IoCommand::kStopListening: {
      WatchListener(false);
      if (listener_ >= 0) ::close(listener_);
      listener_ = -1;
      IoEvent done;
      done.kind = IoEvent::kListenerDone;
      done.thread = id_;
      outgoing_.push_back(std::move(done));
      return;
    }
    case IoCommand::kPause:
    case IoCommand::kResume:
      paused_ = command.kind == IoCommand::kPause;
      if (acceptAgain_ == IoClock::time_point{}) WatchListener(!paused_);
      return;
    case IoCommand::kReject:
      if (unadopted_.erase(fd) > 0) {
        ::close(fd);
        DescriptorBudget::Give();
      }
      return;
    case IoCommand::kAdopt: {
      if (unadopted_.erase(fd) == 0) return;
      auto owned = std::make_unique<Connection>();
      Connection& c = *owned;
      c.descriptor = fd;
      c.index = command.index;
      c.connection = command.connection;
      c.stalled = command.stalled;
      connections_[fd] = std::move(owned);
      // Data that came with the connection is reported at once: a socket
      // already readable is ready as it is watched.
      if (!poller_.Watch(fd, &c)) {
        c.broken = true;
        Report(c, IoEvent::kFailed);
      }
      Sync(c);
      return;
    }
    case IoCommand::kSend: {
      const auto it = connections_.find(fd);
      if (it == connections_.end()) return;
      Connection& c = *it->second;
      if (c.closed || c.broken) return;
      if (c.outgoing.empty()) c.progressAt = IoClock::now();
      ++c.sendsQueued;
      for (Piece& piece : command.pieces) {
        if (!piece.empty()) c.outgoing.push_back(std::move(piece));
      }
      Write(c);
      return;
    }
    case IoCommand::kClose: {
      const auto it = connections_.find(fd);
      if (it == connections_.end()) return;
      Connection& c = *it->second;
      if (c.closed) return;
      c.closed = true;
      c.peerDone = command.peerDone;
      c.deadline = command.deadline;
      c.reportDrained = command.reportDrained;
      // A peer that has closed takes nothing more: what it has not taken
      // is dropped.
      const bool cut = c.broken || c.peerClosed || (!c.outgoing.empty() && IoClock::now() >= c.deadline);
      if (cut) {
        End(c);
      } else if (c.outgoing.empty()) {
        ReportDrained(c);
        Finish(c);
      }
      // Otherwise the rest is written as the peer takes it.
      Sync(c);
      return;
    }
    case IoCommand::kCut: {
      const auto it = connections_.find(fd);
      if (it == connections_.end() || it->second->connection != command.connection) return;
      Connection& c = *it->second;
      // What the system takes now is not cut.
      Write(c);
      if (c.descriptor < 0 || c.outgoing.empty()) return;
      if (c.closed) End(c);
      else CutOpen(c);
      return;
    }
    case IoCommand::kStop:
      return;
  }
}

void IoConnections::WatchListener(bool on) {
  loop_.Check();
  on = on && listener_ >= 0;
  if (on == watchingListener_) return;
  watchingListener_ = poller_.WatchListener(listener_, on);
  // The system short of memory for the watch: tried again after a rest,
  // as when descriptors run short.
  if (on && !watchingListener_) acceptAgain_ = IoClock::now() + kAcceptRest;
}

void IoConnections::Accept() {
  loop_.Check();
  if (listener_ < 0 || !watchingListener_) return;
  for (int taken = 0; taken < kAcceptsPerRound; ++taken) {
    // Too few descriptors left for the rest of the program: the listener
    // rests until connections have ended.
    if (!DescriptorBudget::Take()) {
      WatchListener(false);
      acceptAgain_ = IoClock::now() + kAcceptRest;
      return;
    }
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &size,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      DescriptorBudget::Give();
      const int error = errno;
      if (Retry(error) || error == ECONNABORTED) continue;
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        // Nothing to take the connection with: the listener rests, or it
        // would be ready again at once.
        WatchListener(false);
        acceptAgain_ = IoClock::now() + kAcceptRest;
      }
      return;
    }
    IoEvent request;
    request.kind = IoEvent::kRequest;
    request.thread = id_;
    request.descriptor = fd;
    request.peer = AddressText(peer, false);
    request.local = LocalText(fd);
    unadopted_.insert(fd);
    outgoing_.push_back(std::move(request));
  }
}

void IoConnections::Ready(void* tag, bool readable, bool writable) {
  loop_.Check();
  Connection& c = *static_cast<Connection*>(tag);
  if (readable) Read(c);
  if (writable) Write(c);
}

void IoConnections::Tick(IoClock::time_point now) {
  loop_.Check();
  if (acceptAgain_ != IoClock::time_point{} && now >= acceptAgain_) {
    acceptAgain_ = {};
    WatchListener(!paused_);
  }
  if (!connections_.empty() && now - lastSweep_ >= kSweepEvery) {
    lastSweep_ = now;
    EndOverdue();
  }
}

void IoConnections::EndRound() {
  loop_.Check();
  ended_.clear();
}

int IoConnections::WaitMs() const {
  loop_.Check();
  if (acceptAgain_ != IoClock::time_point{}) return int(std::chrono::milliseconds(kAcceptRest).count());
  if (!connections_.empty()) return int(std::chrono::milliseconds(kSweepEvery).count());
  return -1;
}

void IoConnections::Sync(Connection& c) {
  loop_.Check();
  if (c.descriptor < 0) return;
  const bool read = c.lingering || (!c.closed && !c.peerClosed && !c.broken && c.delivered < kMostDelivered);
  const bool write = !c.broken && !c.lingering && !c.outgoing.empty();
  poller_.Wants(c.descriptor, read, write);
}

void IoConnections::Report(Connection& c, IoEvent::Kind kind) {
  loop_.Check();
  if (c.closed) return;
  IoEvent e;
  e.kind = kind;
  e.thread = id_;
  e.index = c.index;
  e.connection = c.connection;
  outgoing_.push_back(std::move(e));
}

void IoConnections::Read(Connection& c) {
  loop_.Check();
  if (c.descriptor < 0) return;
  char buffer[65536];
  if (c.lingering) {
    for (;;) {
      const ssize_t n = ::recv(c.descriptor, buffer, sizeof buffer, 0);
      if (n > 0) continue;
      if (n < 0 && Retry(errno)) continue;
      if (n < 0 && WouldBlock(errno)) return;
      End(c);
      return;
    }
  }
  // A closed connection's bytes wait in the system until it lingers.
  if (c.closed || c.peerClosed || c.broken) return;
  std::string got;
  bool ended = false;
  bool failed = false;
  while (c.delivered + got.size() < kMostDelivered) {
    const size_t room = std::min(sizeof buffer, kMostDelivered - c.delivered - got.size());
    const ssize_t n = ::recv(c.descriptor, buffer, room, 0);
    if (n > 0) {
      got.append(buffer, size_t(n));
      continue;
    }
    if (n == 0) {
      ended = true;
      break;
    }
    const int error = errno;
    if (Retry(error)) continue;
    if (WouldBlock(error)) break;
    if (Reset(error)) ended = true;
    else failed = true;
    break;
  }
  if (!got.empty()) {
    c.delivered += got.size();
    IoEvent e;
    e.kind = IoEvent::kData;
    e.thread = id_;
    e.index = c.index;
    e.connection = c.connection;
    e.last = ended;
    e.data = std::move(got);
    outgoing_.push_back(std::move(e));
  }
  if (ended) {
    c.peerClosed = true;
    Report(c, IoEvent::kPeerClosed);
  } else if (failed) {
    c.broken = true;
    Report(c, IoEvent::kFailed);
  }
  Sync(c);
}

void IoConnections::Write(Connection& c) {
  loop_.Check();
  if (c.descriptor < 0 || c.broken || c.lingering) return;
  while (!c.outgoing.empty()) {
    // The texts queued go out together: a header and the pieces of its
    // page in one write, and so in one segment where they fit.
    iovec parts[kMostParts];
    size_t count = 0;
    for (auto it = c.outgoing.begin(); it != c.outgoing.end() && count < std::size(parts); ++it, ++count) {
      const size_t skip = count == 0 ? c.offset : 0;
      parts[count].iov_base = const_cast<char*>(it->data() + skip);
      parts[count].iov_len = it->size() - skip;
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    const ssize_t n = ::sendmsg(c.descriptor, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      const int error = errno;
      if (Retry(error)) continue;
      if (WouldBlock(error)) {
        // The next readiness for writing goes on.
        Sync(c);
        return;
      }
      c.broken = true;
      c.outgoing.clear();
      c.offset = 0;
      if (c.closed) {
        End(c);
      } else if (Reset(error) && !c.peerClosed) {
        c.peerClosed = true;
        Report(c, IoEvent::kPeerClosed);
      } else if (!Reset(error)) {
        Report(c, IoEvent::kFailed);
      }
      Sync(c);
      return;
    }
    size_t done = size_t(n);
    if (done > 0) c.progressAt = IoClock::now();
    while (done > 0) {
      const size_t left = c.outgoing.front().size() - c.offset;
      if (done < left) {
        c.offset += done;
        break;
      }
      done -= left;
      if (!c.closed) c.written.push_back(std::move(c.outgoing.front()));
      c.outgoing.pop_front();
      c.offset = 0;
    }
  }
  ReportSent(c);
  if (c.closed) {
    ReportDrained(c);
    Finish(c);
  }
  Sync(c);
}

void IoConnections::ReportDrained(Connection& c) {
  loop_.Check();
  if (!c.reportDrained) return;
  c.reportDrained = false;
  IoEvent e;
  e.kind = IoEvent::kDrained;
  e.thread = id_;
  e.index = c.index;
  e.connection = c.connection;
  outgoing_.push_back(std::move(e));
}

void IoConnections::CutOpen(Connection& c) {
  loop_.Check();
  if (c.descriptor < 0 || c.closed) return;
  c.outgoing.clear();
  c.offset = 0;
  c.written.clear();
  c.broken = true;
  ::shutdown(c.descriptor, SHUT_RDWR);
  if (!c.peerClosed) {
    c.peerClosed = true;
    Report(c, IoEvent::kPeerClosed);
  }
  Sync(c);
}

void IoConnections::ReportSent(Connection& c) {
  loop_.Check();
  if (c.closed || c.sendsReported == c.sendsQueued) return;
  c.sendsReported = c.sendsQueued;
  IoEvent e;
  e.kind = IoEvent::kSent;
  e.thread = id_;
  e.index = c.index;
  e.connection = c.connection;
  e.sends = c.sendsQueued;
  e.written = std::move(c.written);
  c.written.clear();
  outgoing_.push_back(std::move(e));
}

void IoConnections::Finish(Connection& c) {
  loop_.Check();
  if (c.descriptor < 0 || c.lingering) return;
  // A peer that sent its whole request owes nothing more: the connection
  // can end at once. Any other may still be sending, and closing with its
  // bytes unread would reset the connection under the page it is reading.
  if (c.peerClosed || (c.peerDone && !Unread(c.descriptor))) End(c);
  else Linger(c);
}

void IoConnections::Linger(Connection& c) {
  loop_.Check();
  ::shutdown(c.descriptor, SHUT_WR);
  c.lingering = true;
  c.lingerSince = IoClock::now();
  Read(c);
  Sync(c);
}

void IoConnections::End(Connection& c) {
  loop_.Check();
  const int fd = c.descriptor;
  if (fd < 0) return;
  poller_.Unwatch(fd);
  ::close(fd);
  DescriptorBudget::Give();
  c.descriptor = -1;
  if (c.closed) ReportDrained(c);
  const auto it = connections_.find(fd);
  if (it != connections_.end()) {
    ended_.push_back(std::move(it->second));
    connections_.erase(it);
  }
}

void IoConnections::EndOverdue() {
  loop_.Check();
  const IoClock::time_point now = IoClock::now();
  std::vector<Connection*> overdue;
  for (auto& [fd, c] : connections_) {
    const bool stalled = !c->outgoing.empty() && !c->broken && now - c->progressAt >= c->stalled;
    if (!c->closed) {
      if (stalled) CutOpen(*c);
      continue;
    }
    if (stalled || (c->lingering ? now - c->lingerSince >= kLinger : now >= c->deadline)) overdue.push_back(c.get());
  }
  for (Connection* c : overdue) End(*c);
}

}  // namespace pvx
