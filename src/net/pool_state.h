// The socket pool's tables, on top of the engine's own (core/state.h):
// what the pool keeps per serving socket, the connection requests waiting
// for one, and the figures only the pool counts. Functions of net/ take a
// PoolState, so they cannot reach the tables of the floors above.
#pragma once

#include <any>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/state.h"

namespace pvx {

struct PoolState : CoreState {
  using CoreState::CoreState;

  // Elements of the socket array past SocketCount's worth: room for the
  // requests that wait outside the pool (set at start-up, before the array
  // is made). The array has SocketCount + WaitRoom serving elements, any of
  // which may take a connection; at most SocketCount of them serve
  // (hold a connection that does not wait) at once.
  int WaitRoom = 0;

  // Per-socket tables, 0..SocketCount + WaitRoom (0 is the listener).
  std::vector<std::string> SocketBuffer;
  std::vector<uint32_t> SocketStartTime;
  std::vector<bool> SocketDispatched;  // the request went to its handler
  // What the protocol on top of the pool keeps for the connection while
  // its request arrives; empty when a connection begins and when it ends.
  std::vector<std::any> SocketContext;
  // Handlers still running for the socket (they may be paused where events
  // run); a socket is not given to a new connection until they are done.
  std::vector<int> SocketHandlers;
  // By element: it holds a connection (from its accept until it is closed
  // and its last page is written); its request waits outside the pool
  // (kHeld, HoldOutsidePool) or did and is answered (kAnswered, its answer
  // still on its way: outside the pool until the element is free); the
  // connection's number, new at each accept, so that a table above can
  // tell a later connection from the one it knew.
  enum Outside : char { kInPool = 0, kHeld = 1, kAnswered = 2 };
  std::vector<char> SocketInUse, SocketWaiting;
  std::vector<uint64_t> SocketSerial;
  // Elements holding a connection; those held outside the pool; those
  // outside it, held or answered.
  int InUse = 0, WaitingHeld = 0, OutsidePool = 0;
  uint64_t NextSerial = 1;

  // Connection requests waiting for a free serving socket, or for their
  // address to hold fewer sockets; `peer` is the request's peer address,
  // `since` the host's tick when it came.
  struct WaitingRequest {
    intptr_t id;
    std::string peer;
    uint32_t since = 0;
  };
  std::deque<WaitingRequest> WaitingRequests;
  // The turns of the addresses with waiting requests: the round in which
  // each last had one taken (net/pool.cpp takes them in turn).
  std::unordered_map<std::string, uint64_t> WaitingTurns;
  uint64_t WaitingRound = 1;
  // By serving socket: the peer address of its connection, empty when
  // none is open.
  std::vector<std::string> SocketPeer;

  // Connections accepted since start-up and since the statistics' last
  // interval began, and the milliseconds their responses took in all (the
  // statistics, stats/statistics.h, read them).
  int32_t TotalConnections = 0;
  int32_t IntervalConnections = 0;
  double TotalResponseMs = 0;
};

// The serving elements of the array: 1..SocketElements.
int SocketElements(const PoolState& st);

// Sizes the per-socket tables for SocketCount + WaitRoom sockets and empties them, at
// every start and restart; the counts of handlers still running stay.
void InitializePool(PoolState& st);

}  // namespace pvx
