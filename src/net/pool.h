// The pool of serving sockets: accepting connection requests, collecting
// request text until it is complete, closing connections. What a complete
// request is, and what becomes of it, is for the RequestReceiver on top.
#pragma once

#include <any>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/pool_state.h"

namespace pvx {

// A request text that is not complete within this many characters closes
// its connection.
inline constexpr size_t kMaxRequestBytes = 64 << 10;

// The protocol on top of the pool, as muduo's TcpServer hands messages to
// a callback: it judges the text arriving on a serving socket and takes the
// complete request. The pool keeps the text (SocketBuffer) and, per
// connection, a `context` that only the receiver reads: empty when the
// connection begins, dropped when it ends. Everything runs on the one Qt
// thread, inside the data arrival event.
class RequestReceiver {
 public:
  virtual ~RequestReceiver() = default;
  // Whether `text`, all that has arrived so far, holds a complete request.
  virtual bool RequestComplete(const std::string& text, std::any& context) const = 0;
  // Right after `request` was found complete: whether the peer has sent
  // all of it, so that nothing more is due from it.
  virtual bool RequestWhole(const std::string& request, std::any& context) const = 0;
  // `late` arrived after `request` was handed up: true when with it the
  // peer has now sent all of its request (once; false ever after).
  virtual bool LateDataWhole(const std::string& request, std::string_view late,
                             std::any& context) const = 0;
  // The complete request of serving socket `index` is in its SocketBuffer.
  // `st` is the pool's part of the tables: a receiver that needs more keeps
  // its own reference to them. May let events run; the socket may be
  // closed when it returns.
  virtual void OnRequest(PoolState& st, int index) const = 0;
};

// Connection request on the listener. With every serving socket busy the
// request waits in PoolState::WaitingRequests, and so does a request from an
// address whose connections hold MaxConnectionsPerAddress sockets (or is
// closed when too many of its address wait); waiting requests are taken in
// turn across addresses. The listener goes on meanwhile: the queue is
// bounded, and when it is full the address with the most requests waiting
// gives one up.
void OnConnectionRequest(PoolState& st, intptr_t requestId);
// Accepts waiting requests onto free sockets, in turn across addresses.
void AcceptWaitingRequests(PoolState& st);
// Data arrival on serving socket `index`: the text is collected until
// `receiver` finds the request complete, then handed to it, once per
// connection; a peer that has sent all of its request is marked so
// (SocketLayer::MarkRequestWhole).
void OnDataArrival(PoolState& st, int index, const RequestReceiver& receiver);
// Peer close on serving socket `index`.
void OnPeerClose(PoolState& st, int index);
// Serving socket `index`, left draining by KillConnection, is closed now.
void OnSocketFreed(PoolState& st, int index);

// Closes serving socket `index` and empties its buffer; 0 does nothing.
void KillConnection(PoolState& st, int index);
// Closes sockets older than 30 seconds and broken ones.
void ClearSockets(PoolState& st);
// While connection requests wait, closes the serving sockets whose request
// is not complete 5 seconds after they were accepted, and frees a serving
// socket for each request waiting (CutOldestOfTheMost(st, false)); while
// the process is short of descriptors, CutForDescriptors instead. Run four
// times a second.
void CutSlowRequests(PoolState& st);
// Frees descriptors, so that the listener takes the requests waiting in
// the system's backlog (where no cut would look) again: cuts a sixteenth
// of the connections held (8 at least), on serving sockets or waiting for
// one, each from the address holding most at that moment, its oldest
// incomplete request a second old or more; trusted proxies are left alone.
void CutForDescriptors(PoolState& st);
// CutForDescriptors is CutOldestOfTheMost(st, true). Without
// `forDescriptors` only serving sockets are cut, as many as requests wait,
// by the same choice: a visitor who holds one connection gets his turn
// within about a second however many idle connections others hold.
void CutOldestOfTheMost(PoolState& st, bool forDescriptors);

// The request on serving socket `index` waits outside the pool from now
// on: the socket no longer counts as serving, so that the pool takes
// another connection in its place; it still counts against its address.
// False (nothing changed) when WaitRoom such requests wait already.
bool HoldOutsidePool(PoolState& st, int index);
// The held request on `index` is being answered: it no longer counts
// against WaitRoom, and stays outside the pool until its socket is free
// (with many answered at once, new connections wait for free elements).
void EndHolding(PoolState& st, int index);
// Whether serving socket `index` holds connection number `serial` and its
// request waits outside the pool.
bool HeldOutsidePool(const PoolState& st, int index, uint64_t serial);

// Milliseconds from `since` to `now` across the 32-bit wrap.
inline uint32_t TickSpan(uint32_t since, uint32_t now) { return now - since; }

}  // namespace pvx
