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

  // Per-socket tables, 0..SocketCount (0 is the listener).
  std::vector<std::string> SocketBuffer;
  std::vector<uint32_t> SocketStartTime;
  std::vector<bool> SocketDispatched;  // the request went to its handler
  // What the protocol on top of the pool keeps for the connection while
  // its request arrives; empty when a connection begins and when it ends.
  std::vector<std::any> SocketContext;
  // Handlers still running for the socket (they may be paused where events
  // run); a socket is not given to a new connection until they are done.
  std::vector<int> SocketHandlers;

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
  // By serving socket: the visitor address of the request last dispatched
  // on it, taken before its handler lets events run (the connection may
  // be gone by the time the handler asks).
  std::vector<std::string> RequestAddress;

  // Connections accepted since start-up and since the statistics' last
  // interval began, and the milliseconds their responses took in all (the
  // statistics, stats/statistics.h, read them).
  int32_t TotalConnections = 0;
  int32_t IntervalConnections = 0;
  double TotalResponseMs = 0;
};

// Sizes the per-socket tables for SocketCount sockets and empties them, at
// every start and restart; the counts of handlers still running stay.
void InitializePool(PoolState& st);

}  // namespace pvx
