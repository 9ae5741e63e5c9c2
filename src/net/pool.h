// The pool of serving sockets: accepting connection requests, collecting
// request text until it is complete, closing connections.
#pragma once

#include <cstdint>
#include <string>

#include "server/state.h"

namespace pvx {

// A request text that is not complete within this many characters closes
// its connection.
inline constexpr size_t kMaxRequestBytes = 64 << 10;

// Connection request on the listener. With every serving socket busy the
// request waits in State::WaitingRequests and the listener pauses. A
// request from an address whose connections hold MaxConnectionsPerAddress
// sockets waits there too (or is closed when too many of its address
// wait), while the listener goes on accepting other addresses.
void OnConnectionRequest(State& st, intptr_t requestId);
// Accepts waiting requests onto free sockets; resumes the listener once
// nothing waits.
void AcceptWaitingRequests(State& st);
// Data arrival on serving socket `index`.
void OnDataArrival(State& st, int index);
// Peer close on serving socket `index`.
void OnPeerClose(State& st, int index);

// Closes serving socket `index` and empties its buffer; 0 does nothing.
void KillConnection(State& st, int index);
// Closes sockets older than 30 seconds and broken ones.
void ClearSockets(State& st);

// Notes the visitor address (RemoteHostText) of the request dispatched on
// `index`, before its handler lets events run; VisitorAddress gives it to
// the handlers of that request, also once the connection has closed.
void NoteRequestAddress(State& st, int index);
std::string VisitorAddress(const State& st, int index);

// Milliseconds from `since` to `now` across the 32-bit wrap.
inline uint32_t TickSpan(uint32_t since, uint32_t now) { return now - since; }

}  // namespace pvx
