#include "net/pool.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/remote_host.h"
#include "core/diagnostics.h"
#include "core/limits.h"
#include "core/test_timings.h"
#include "base/text.h"

namespace pvx {

namespace {

// While connections wait for a socket, a serving one whose request is not
// complete by this age is cut.
constexpr uint32_t kSlowRequestMs = 5000;
// While connections wait for a socket, or the process is short of
// descriptors, incomplete requests this old may be cut, those of the
// addresses holding most first (short of descriptors, at least this many
// at a time).
constexpr uint32_t kCutForDescriptorsAgeMs = 1000;
constexpr int kLeastCutsForDescriptors = 8;
constexpr size_t kKeptBufferBytes = 4096;

bool Serving(const PoolState& st, int index) {
  return index >= 1 && index <= SocketElements(st) && index <= st.TCPIP->Count();
}

// The sockets that serve now: those that hold a connection whose request
// does not wait outside the pool.
int ServingNow(const PoolState& st) { return st.InUse - st.OutsidePool; }

// Socket `index` holds no connection any more.
void Release(PoolState& st, int index) {
  if (size_t(index) >= st.SocketInUse.size()) return;
  if (st.SocketInUse[size_t(index)]) {
    st.SocketInUse[size_t(index)] = 0;
    --st.InUse;
  }
  if (st.SocketWaiting[size_t(index)] != PoolState::kInPool) {
    if (st.SocketWaiting[size_t(index)] == PoolState::kHeld) --st.WaitingHeld;
    st.SocketWaiting[size_t(index)] = PoolState::kInPool;
    --st.OutsidePool;
  }
}

// A socket can take a new connection when it is closed and no handler of
// its previous connection is still running.
bool Free(const PoolState& st, int index) {
  return st.TCPIP->State(index) == kClosed &&
         (size_t(index) >= st.SocketHandlers.size() || st.SocketHandlers[size_t(index)] == 0);
}

int RandomStartIndex(int elements) {
  static std::minstd_rand generator{std::random_device{}()};
  const double rnd = std::uniform_real_distribution<double>(0.0, 1.0)(generator);
  const int64_t i = RoundEven(rnd * double(elements - 2) + 1);
  return i < 1 ? 1 : i > elements ? elements : int(i);
}

// One pass over the elements from a pseudo-random start; 0 when no socket
// is free, or when SocketCount of them serve already. Broken sockets met
// on the way are closed for the next pass.
int FindFreeSocket(PoolState& st) {
  if (ServingNow(st) >= st.SocketCount) return 0;
  const int elements = SocketElements(st);
  int i = RandomStartIndex(elements);
  for (int seen = 0; seen < elements; ++seen) {
    if (Serving(st, i)) {
      const int state = st.TCPIP->State(i);
      if (state == kError || state == kClosing) KillConnection(st, i);
      else if (Free(st, i)) return i;
    }
    if (++i > elements) i = 1;
  }
  return 0;
}

void AcceptOn(PoolState& st, int index, const PoolState::WaitingRequest& request) {
  st.TCPIP->Accept(index, request.id);
  if (size_t(index) < st.SocketPeer.size()) st.SocketPeer[size_t(index)] = request.peer;
  st.SocketBuffer[size_t(index)].clear();
  st.SocketDispatched[size_t(index)] = false;
  st.SocketContext[size_t(index)].reset();
  st.SocketStartTime[size_t(index)] = st.host->TickMs();
  st.SocketSerial[size_t(index)] = st.NextSerial++;
  if (!st.SocketInUse[size_t(index)]) {
    st.SocketInUse[size_t(index)] = 1;
    ++st.InUse;
  }
  ++st.IntervalConnections;
  ++st.TotalConnections;
}

// Requests waiting in all, at most; with this many waiting, a further
// request from an address at its limit is closed.
constexpr size_t kMaxWaitingInAll = 1000;

// Whether connections from `peer`, holding `held` serving sockets, hold as
// many as one address may; trusted proxies have no such limit.
bool AtAddressLimit(const PoolState& st, const std::string& peer, int held) {
  return !peer.empty() && held >= MaxConnectionsPerAddress(st) && !IsTrustedProxy(st, peer);
}

bool AtAddressLimit(const PoolState& st, const std::string& peer) {
  if (peer.empty()) return false;
  int held = 0;
  for (const std::string& p : st.SocketPeer) held += p == peer;
  return AtAddressLimit(st, peer, held);
}

// Whether a request from `peer`, at its address limit, may wait: no more
// of them wait than the pool has sockets.
bool MayWait(const PoolState& st, const std::string& peer) {
  if (st.WaitingRequests.size() >= kMaxWaitingInAll) return false;
  int waiting = 0;
  for (const PoolState::WaitingRequest& w : st.WaitingRequests) waiting += w.peer == peer;
  return waiting < st.SocketCount;
}

// The waiting request to take next, end() when none may take a socket.
// Addresses take turns: one request from each address with waiting
// requests before a second from any. Within a round the address that holds
// and asks for the fewest sockets goes first, then the oldest request: a
// visitor who asks for one is not held up behind an address that asks for
// hundreds.
std::deque<PoolState::WaitingRequest>::iterator NextWaitingRequest(PoolState& st) {
  // The sockets each address holds, counted once: asking AtAddressLimit for
  // every waiting request scanned every socket for each of them, which kept
  // the engine's thread (and a SIGTERM) waiting for seconds while a burst
  // of connections from one address was worked off.
  std::unordered_map<std::string, int> held;
  for (const std::string& p : st.SocketPeer) {
    if (!p.empty()) ++held[p];
  }
  std::unordered_map<std::string, int> wanted = held;  // held and waiting, by address
  for (const PoolState::WaitingRequest& w : st.WaitingRequests) ++wanted[w.peer];
  std::unordered_map<std::string, bool> atLimit;  // AtAddressLimit, by address
  auto best = st.WaitingRequests.end();
  bool bestHadTurn = false;
  int bestWanted = 0;
  for (auto it = st.WaitingRequests.begin(); it != st.WaitingRequests.end(); ++it) {
    const auto [known, added] = atLimit.try_emplace(it->peer, false);
    if (added) {
      const auto h = held.find(it->peer);
      known->second = AtAddressLimit(st, it->peer, h == held.end() ? 0 : h->second);
    }
    if (known->second) continue;
    const auto turn = st.WaitingTurns.find(it->peer);
    const bool hadTurn = turn != st.WaitingTurns.end() && turn->second >= st.WaitingRound;
    const int w = wanted[it->peer];
    if (best == st.WaitingRequests.end() || (!hadTurn && bestHadTurn) ||
        (hadTurn == bestHadTurn && w < bestWanted)) {
      best = it;
      bestHadTurn = hadTurn;
      bestWanted = w;
    }
  }
  // Every address that may take a socket has had its turn: the next round.
  if (best != st.WaitingRequests.end() && bestHadTurn) ++st.WaitingRound;
  return best;
}

// Forgets the turns of addresses with nothing waiting.
void ForgetTurns(PoolState& st) {
  if (st.WaitingTurns.empty()) return;
  std::unordered_map<std::string, int> waiting;
  for (const PoolState::WaitingRequest& w : st.WaitingRequests) ++waiting[w.peer];
  for (auto it = st.WaitingTurns.begin(); it != st.WaitingTurns.end();) {
    it = waiting.count(it->first) ? std::next(it) : st.WaitingTurns.erase(it);
  }
}

// Queues a request, or closes it when it may not wait. With the queue
// full, the address with the most requests waiting gives up its newest,
// unless that is the request's own: then the request is closed.
void Wait(PoolState& st, PoolState::WaitingRequest request) {
  if (AtAddressLimit(st, request.peer) && !MayWait(st, request.peer)) {
    st.TCPIP->Reject(request.id);
    return;
  }
  if (st.WaitingRequests.size() >= kMaxWaitingInAll) {
    std::unordered_map<std::string, int> waiting;
    for (const PoolState::WaitingRequest& w : st.WaitingRequests) ++waiting[w.peer];
    std::string greediest;
    int most = 0;
    for (const auto& [peer, n] : waiting) {
      if (n > most) {
        most = n;
        greediest = peer;
      }
    }
    if (most <= waiting[request.peer] + 1) {
      st.TCPIP->Reject(request.id);
      return;
    }
    for (auto it = st.WaitingRequests.end(); it != st.WaitingRequests.begin();) {
      --it;
      if (it->peer == greediest) {
        st.TCPIP->Reject(it->id);
        st.WaitingRequests.erase(it);
        break;
      }
    }
  }
  st.WaitingRequests.push_back(std::move(request));
}

}  // namespace

void OnConnectionRequest(PoolState& st, intptr_t requestId) {
  st.host->SetLight(Light::LightRed);
  if (st.live.SHUTDOWN) {
    st.TCPIP->Reject(requestId);
  } else {
    try {
      PoolState::WaitingRequest request{requestId, st.TCPIP->RequestPeer(requestId), st.host->TickMs()};
      // The listener goes on while requests wait, so that a new address
      // is seen and takes its turn before those that had theirs.
      if (!st.WaitingRequests.empty()) {
        Wait(st, std::move(request));
        AcceptWaitingRequests(st);
      } else if (AtAddressLimit(st, request.peer)) {
        // Waits for a socket of its own address to free; other addresses
        // go on being accepted meanwhile.
        Wait(st, std::move(request));
      } else {
        const int index = FindFreeSocket(st);
        if (index > 0) AcceptOn(st, index, request);
        else Wait(st, std::move(request));
      }
    } catch (const std::exception&) {
      st.TCPIP->Reject(requestId);
    }
  }
  st.host->SetLight(Light::Green);
}

void AcceptWaitingRequests(PoolState& st) {
  bool took = false;
  while (!st.WaitingRequests.empty()) {
    if (st.live.SHUTDOWN) {
      st.TCPIP->Reject(st.WaitingRequests.front().id);
      st.WaitingRequests.pop_front();
      continue;
    }
    // A free socket first: with the pool full nothing more is looked at.
    const int index = FindFreeSocket(st);
    if (index == 0) break;
    const auto next = NextWaitingRequest(st);
    if (next == st.WaitingRequests.end()) break;
    const PoolState::WaitingRequest request = std::move(*next);
    st.WaitingRequests.erase(next);
    st.WaitingTurns[request.peer] = st.WaitingRound;
    AcceptOn(st, index, request);
    took = true;
  }
  if (took) ForgetTurns(st);
  st.TCPIP->PauseAccepting(false);
}

void OnDataArrival(PoolState& st, int index, const RequestReceiver& receiver) {
  if (!Serving(st, index)) return;
  try {
    std::string data = st.TCPIP->Receive(index);
    std::string& buffer = st.SocketBuffer[size_t(index)];
    std::any& context = st.SocketContext[size_t(index)];
    // One request per connection: what follows a handed-up request is
    // not part of it.
    if (st.SocketDispatched[size_t(index)]) {
      if (receiver.LateDataWhole(buffer, data, context)) st.TCPIP->MarkRequestWhole(index);
      return;
    }
    // A request must be complete within kMaxRequestBytes; what comes
    // beyond them is late data of a request complete before them.
    const size_t room = kMaxRequestBytes - std::min(kMaxRequestBytes, buffer.size());
    const bool over = data.size() > room;
    buffer.append(data, 0, std::min(room, data.size()));
    if (!receiver.RequestComplete(buffer, context)) {
      if (over) KillConnection(st, index);
      return;
    }
    st.SocketDispatched[size_t(index)] = true;
    if (receiver.RequestWhole(buffer, context)) st.TCPIP->MarkRequestWhole(index);
    if (over && receiver.LateDataWhole(buffer, std::string_view(data).substr(room), context)) {
      st.TCPIP->MarkRequestWhole(index);
    }
  } catch (const std::exception&) {
    KillConnection(st, index);
    return;
  }
  receiver.OnRequest(st, index);
}

void OnPeerClose(PoolState& st, int index) {
  if (Serving(st, index)) KillConnection(st, index);
}

void OnSocketFreed(PoolState& st, int index) {
  if (!Serving(st, index) || st.TCPIP->State(index) != kClosed) return;
  if (size_t(index) < st.SocketPeer.size()) st.SocketPeer[size_t(index)].clear();
  Release(st, index);
  if (!st.WaitingRequests.empty()) AcceptWaitingRequests(st);
}

void KillConnection(PoolState& st, int index) {
  if (index == 0) return;
  try {
    if (!Serving(st, index)) throw std::out_of_range(kSubscriptError);
    // A long request's room goes back, so that the pool does not keep the
    // largest request each socket ever saw.
    std::string& buffer = st.SocketBuffer[size_t(index)];
    if (buffer.capacity() > kKeptBufferBytes) std::string().swap(buffer);
    buffer.clear();
    st.SocketDispatched[size_t(index)] = false;
    st.SocketContext[size_t(index)].reset();
    st.TCPIP->Close(index);
    // A connection whose page is still being written keeps counting
    // against its address until OnSocketFreed.
    if (size_t(index) < st.SocketPeer.size() && st.TCPIP->State(index) != kDraining) {
      st.SocketPeer[size_t(index)].clear();
      Release(st, index);
    }
    if (!st.WaitingRequests.empty()) {
      st.host->Defer([&st] { AcceptWaitingRequests(st); });
    }
  } catch (const std::exception& e) {
    AppendDiagnostic(st, Trap::kKillConnection, e.what());
  }
}

void CutSlowRequests(PoolState& st) {
  const bool shortOfDescriptors = st.TCPIP->ShortOfDescriptors();
  if (st.WaitingRequests.empty() && !shortOfDescriptors) return;
  const uint32_t now = st.host->TickMs();
  const int elements = SocketElements(st);
  for (int i = 1; i <= elements; ++i) {
    if (Serving(st, i) && st.TCPIP->State(i) == kConnected && !st.SocketDispatched[size_t(i)] &&
        TickSpan(st.SocketStartTime[size_t(i)], now) > kSlowRequestMs) {
      KillConnection(st, i);
    }
  }
  CutOldestOfTheMost(st, shortOfDescriptors);
}

void CutForDescriptors(PoolState& st) { CutOldestOfTheMost(st, true); }

void CutOldestOfTheMost(PoolState& st, bool forDescriptors) {
  const uint32_t now = st.host->TickMs();
  // What each address holds: its connections on serving sockets and its
  // requests waiting; and what of it may be cut, incomplete requests old
  // enough, on a socket or waiting, oldest first.
  struct Holding {
    int held = 0;
    std::vector<std::pair<uint32_t, int>> cuttable;  // (age, socket index, or -1 - position waiting)
  };
  std::unordered_map<std::string, Holding> by;
  int heldInAll = 0;
  for (int i = 1; i <= SocketElements(st); ++i) {
    if (!Serving(st, i) || size_t(i) >= st.SocketPeer.size() || st.SocketPeer[size_t(i)].empty()) continue;
    ++heldInAll;
    const std::string& peer = st.SocketPeer[size_t(i)];
    if (IsTrustedProxy(st, peer)) continue;
    Holding& h = by[peer];
    ++h.held;
    const uint32_t age = TickSpan(st.SocketStartTime[size_t(i)], now);
    if (st.TCPIP->State(i) == kConnected && !st.SocketDispatched[size_t(i)] && age >= kCutForDescriptorsAgeMs) {
      h.cuttable.emplace_back(age, i);
    }
  }
  for (size_t w = 0; w < st.WaitingRequests.size(); ++w) {
    ++heldInAll;
    const PoolState::WaitingRequest& request = st.WaitingRequests[w];
    if (request.peer.empty() || IsTrustedProxy(st, request.peer)) continue;
    Holding& h = by[request.peer];
    ++h.held;
    const uint32_t age = TickSpan(request.since, now);
    // Cutting a waiting request frees a descriptor, not a serving socket.
    if (forDescriptors && age >= kCutForDescriptorsAgeMs) h.cuttable.emplace_back(age, -1 - int(w));
  }
  for (auto& [peer, h] : by) {
    std::sort(h.cuttable.begin(), h.cuttable.end(), std::greater<>());
  }
  // Short of descriptors: enough for the listener to take a good part of
  // the backlog before the next run, a quarter of a second later. Else a
  // serving socket for each request that waits.
  const int cuts =
      forDescriptors ? std::max(kLeastCutsForDescriptors, heldInAll / 16) : int(st.WaitingRequests.size());
  std::vector<int> sockets;
  std::vector<size_t> waiting;
  std::unordered_map<std::string, size_t> next;  // by address: its first not yet cut
  for (int n = 0; n < cuts; ++n) {
    // The address holding most, and of equals the one with the oldest.
    Holding* most = nullptr;
    const std::string* mostPeer = nullptr;
    for (auto& [peer, h] : by) {
      const size_t k = next[peer];
      if (k >= h.cuttable.size()) continue;
      if (!most || h.held > most->held ||
          (h.held == most->held && h.cuttable[k].first > most->cuttable[next[*mostPeer]].first)) {
        most = &h;
        mostPeer = &peer;
      }
    }
    if (!most) break;
    const int what = most->cuttable[next[*mostPeer]++].second;
    --most->held;
    if (what > 0) sockets.push_back(what);
    else waiting.push_back(size_t(-1 - what));
  }
  // The waiting ones from the back, so that the positions stay right.
  std::sort(waiting.begin(), waiting.end(), std::greater<>());
  for (size_t w : waiting) {
    st.TCPIP->Reject(st.WaitingRequests[w].id);
    st.WaitingRequests.erase(st.WaitingRequests.begin() + std::ptrdiff_t(w));
  }
  if (!waiting.empty()) ForgetTurns(st);
  for (int i : sockets) {
    // Nothing more is wanted from it: its descriptor goes at once rather
    // than lingering for the peer's last bytes.
    st.TCPIP->MarkRequestWhole(i);
    KillConnection(st, i);
  }
}

void ClearSockets(PoolState& st) {
  CutSlowRequests(st);
  try {
    const uint32_t now = st.host->TickMs();
    const uint32_t life = uint32_t(ConnectionLifeMs(st.live));
    const int elements = SocketElements(st);
    for (int i = 1; i <= elements; ++i) {
      if (!Serving(st, i)) throw std::out_of_range(kSubscriptError);
      switch (st.TCPIP->State(i)) {
        case kListening:
        case kConnecting:
        case kConnected:
          // A request that waits outside the pool is answered by its own
          // time-out, always within the connection's life.
          if (st.SocketWaiting[size_t(i)] == PoolState::kHeld) break;
          if (TickSpan(st.SocketStartTime[size_t(i)], now) > life) KillConnection(st, i);
          break;
        case kClosing:
        case kError:
          KillConnection(st, i);
          break;
        default:
          break;
      }
    }
  } catch (const std::exception& e) {
    AppendDiagnostic(st, Trap::kClearSockets, e.what());
  }
  if (!st.WaitingRequests.empty()) AcceptWaitingRequests(st);
}

bool HoldOutsidePool(PoolState& st, int index) {
  if (!Serving(st, index) || !st.SocketInUse[size_t(index)]) return false;
  char& outside = st.SocketWaiting[size_t(index)];
  if (outside == PoolState::kHeld) return true;
  if (outside == PoolState::kAnswered || st.WaitingHeld >= st.WaitRoom) return false;
  outside = PoolState::kHeld;
  ++st.WaitingHeld;
  ++st.OutsidePool;
  if (!st.WaitingRequests.empty()) {
    st.host->Defer([&st] { AcceptWaitingRequests(st); });
  }
  return true;
}

void EndHolding(PoolState& st, int index) {
  if (!Serving(st, index) || st.SocketWaiting[size_t(index)] != PoolState::kHeld) return;
  st.SocketWaiting[size_t(index)] = PoolState::kAnswered;
  --st.WaitingHeld;
}

bool HeldOutsidePool(const PoolState& st, int index, uint64_t serial) {
  return Serving(st, index) && st.SocketWaiting[size_t(index)] == PoolState::kHeld &&
         st.SocketSerial[size_t(index)] == serial;
}

}  // namespace pvx
