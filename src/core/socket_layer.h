// The socket array `TCPIP`: element 0 listens, elements 1..SocketCount
// serve one connection each. The engine sees only these operations and the
// events of SocketEvents; qt/socket_array.h maps them onto the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings_keys.h"

namespace pvx {

// State codes read from an element.
enum SocketStateCode : int {
  kClosed = 0,
  // Closed by the server while the last page is still being written: busy
  // until its last byte is with the system or it is cut (see Close).
  kDraining = 1,
  kListening = 2,
  kConnecting = 6,
  kConnected = 7,
  kClosing = 8,  // the peer has closed
  kError = 9,
};

// The oldest a connection gets, counted from its Accept: the periodic sweep
// cuts a connection that is not done by then (a test may lower that age
// with "TestConnectionLifeMs=", core/test_timings.h), and Close stops
// writing out a page to it (lowered with "TestWriteLimitMs=").
inline constexpr int kConnectionLifeMs = 30000;
// A connection whose peer takes none of its page for this long is cut
// (lowered with "TestStalledReaderMs=").
inline constexpr int kStalledReaderMs = 10000;
// The bytes of pages not yet handed to the system, in all connections
// together, unless the settings say otherwise.
inline constexpr size_t kDefaultMaxPendingBytes = size_t(DefaultNumber("MaxPendingBytes=", true));  // 64 MiB

// A piece of a response: a range of a text that never changes, which many
// responses may hold at once (a part every page of a forum shares). Cheap
// to copy; the text lives as long as any piece of it. The text is only
// read, so pieces may be handed to other threads.
class Piece {
 public:
  Piece() = default;
  explicit Piece(std::string text) : Piece(std::make_shared<const std::string>(std::move(text))) {}
  explicit Piece(std::shared_ptr<const std::string> text)
      : text_(std::move(text)), data_(text_ ? text_->data() : nullptr), size_(text_ ? text_->size() : 0) {}
  // `size` bytes of `text` from `offset`; both lie within it.
  Piece(std::shared_ptr<const std::string> text, size_t offset, size_t size)
      : text_(std::move(text)), data_(text_->data() + offset), size_(size) {}
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_, size_}; }
  // The piece without its first `n` bytes (n <= size()).
  Piece After(size_t n) const {
    Piece p = *this;
    p.data_ += n;
    p.size_ -= n;
    return p;
  }
  // This piece and `next` are neighbours in one text.
  bool Precedes(const Piece& next) const { return text_ == next.text_ && data_ + size_ == next.data_; }
  void Extend(size_t n) { size_ += n; }

 private:
  std::shared_ptr<const std::string> text_;
  const char* data_ = nullptr;
  size_t size_ = 0;
};
using Pieces = std::vector<Piece>;

// The bytes of `pieces` and the pieces joined into one text.
size_t PiecesSize(const Pieces& pieces);
std::string Joined(const Pieces& pieces);

// Events, raised on the one thread, also while a handler lets events run.
class SocketEvents {
 public:
  virtual ~SocketEvents() = default;
  virtual void OnConnectionRequest(intptr_t requestId) = 0;  // listener
  virtual void OnDataArrival(int index) = 0;
  virtual void OnSendComplete(int index) = 0;
  virtual void OnPeerClose(int index) = 0;
  // An element left in kDraining by Close is closed now: it can take the
  // next connection.
  virtual void OnSocketFreed(int index) { (void)index; }
};

class SocketLayer {
 public:
  virtual ~SocketLayer() = default;

  // How many threads are to do the sockets' system work, 0 for none (all
  // of it on the one thread). Takes effect at the next Create; a layer
  // without threads of its own ignores it. The events stay on the one
  // thread either way.
  virtual void UseIoThreads(int count) { (void)count; }
  // Sizes the array to elements 0..count; existing connections are closed.
  virtual void Create(int count) = 0;
  virtual int Count() const = 0;  // highest element index

  virtual int State(int index) const = 0;
  virtual void SetLocalPort(int index, int port) = 0;
  virtual int LocalPort(int index) const = 0;
  // The one address element 0 listens on, IPv4 or IPv6 text; empty (the
  // default) for every address. Takes effect at the next Listen.
  virtual void SetListenAddress(const std::string& address) { (void)address; }
  // Element 0 listens on its local port; false (and `error`) on failure,
  // also when the listen address is no address or not one of this host's.
  virtual bool Listen(std::string* error) = 0;
  // Takes over a connection request on a closed serving element.
  virtual void Accept(int index, intptr_t requestId) = 0;
  // Turns a connection request away (closes it unanswered).
  virtual void Reject(intptr_t requestId) = 0;
  // While paused, the listener raises no connection requests; they wait in
  // the operating system's backlog.
  virtual void PauseAccepting(bool paused) = 0;
  // Whether the process is short of descriptors for connections (their
  // reserve is reached): the listener takes no more until some close, and
  // connection requests wait in the operating system's backlog meanwhile.
  virtual bool ShortOfDescriptors() const { return false; }
  // All data received and not yet taken, one character per byte.
  virtual std::string Receive(int index) = 0;
  // Queues the pieces, in order, as one text, behind whatever the
  // connection queued before; they are handed to the system as they lie,
  // together as far as it takes them, never joined. OnSendComplete(index)
  // follows once, from the event loop and never from inside SendPieces,
  // when the last byte of everything queued on the connection has been
  // handed to the operating system (a later SendPieces starts another
  // round). SendPieces on a closed element does nothing; one the socket
  // refuses leaves the element in state kError with no OnSendComplete.
  virtual void SendPieces(int index, Pieces pieces) = 0;
  // Ends the connection (or the listening). Close drops nothing that
  // SendPieces queued: what the system has not taken yet is written out,
  // until the connection is kConnectionLifeMs old or its peer has taken
  // nothing for kStalledReaderMs (or the limits of SetTimeLimits); then it
  // is cut, and a Close at that age or later cuts at once. Meanwhile the element stays in kDraining, so that the page
  // counts against its address and the pool; it is closed, with
  // OnSocketFreed, once the page is written or cut. An element with nothing
  // left to write (or whose peer has closed: what it has not taken is
  // dropped) is closed at once and can take the next connection. Once
  // everything is with the system, our side is shut and the peer's last
  // bytes are drained, so that it never sees a reset for bytes it sent
  // late; unless the connection was marked below and nothing unread is left.
  virtual void Close(int index) = 0;
  // The peer has sent the whole of its request: nothing more is due from
  // it, and Close may end the connection at once.
  virtual void MarkRequestWhole(int index) = 0;

  virtual std::string RemoteHost(int index) const = 0;
  virtual std::string DefaultValue(int index) const = 0;
  // The address that the element's connection reached, usable in a URL.
  virtual std::string LocalAddress(int index) const = 0;

  // The bytes of pages not yet handed to the system that all connections
  // together may hold; past it the connection holding the oldest such page
  // is cut. 0 for no bound.
  virtual void SetMaxPendingBytes(size_t bytes) { (void)bytes; }
  // How long a closed connection's page may be written out, counted from
  // its Accept (kConnectionLifeMs), and how long a peer may take nothing
  // of a page before its connection is cut (kStalledReaderMs); a test
  // lowers them (core/test_timings.h). For the connections accepted from
  // now on.
  virtual void SetTimeLimits(int writeMs, int stalledMs) {
    (void)writeMs;
    (void)stalledMs;
  }
  // The bytes of pages not yet handed to the system, of all connections.
  virtual size_t PendingBytes() const { return 0; }

  // The peer address of a connection request not yet accepted, in the
  // form RemoteHost gives for a direct connection; empty when unknown.
  virtual std::string RequestPeer(intptr_t) const { return {}; }
};

}  // namespace pvx
