/*
 * Keeps the table of connections and decides who is read, who waits and who is closed, telling the
 * caller through the Moves lists it appends to. Arrive places, queues or turns away a newcomer;
 * Leave and Cut take connections out and then let Admit fill what was freed. The totals and the
 * counts per address have to change in step with the table, which Place and Remove see to for
 * connections given a place or taken out.
 */
#include "qt/console_door.h"

#include <algorithm>
#include <tuple>

namespace pvx {

bool ConsoleDoor::MayRead(const Conn& c) const {
  if (reading_ >= kConsolePlaces) return false;
  // At most 8 - 2 = 6 kAny connections are read: a seventh waits even while two places are free.
  if (c.peer == DoorPeer::kAny && readingUnkept_ >= kConsolePlaces - kConsoleKeptPlaces) return false;
  if (c.peer == DoorPeer::kProxy) return true;
  const auto it = held_.find(c.address);
  return it == held_.end() || it->second.reading < kConsoleShare;
}

void ConsoleDoor::Place(Id id, Conn& c, bool waited, uint32_t now, Moves& moves) {
  Held& h = held_[c.address];
  if (waited) {
    --h.waiting;
    --waiting_;
  }
  c.reading = true;
  // Starts the time for Cut afresh, so that the wait itself does not count against the connection.
  c.since = now;
  ++h.reading;
  ++reading_;
  if (c.peer == DoorPeer::kAny) ++readingUnkept_;
  moves.read.push_back(id);
}

void ConsoleDoor::Remove(Id id) {
  const auto it = conns_.find(id);
  if (it == conns_.end()) return;
  const Conn& c = it->second;
  const auto h = held_.find(c.address);
  if (c.reading) {
    --reading_;
    if (c.peer == DoorPeer::kAny) --readingUnkept_;
    if (h != held_.end()) --h->second.reading;
  } else {
    --waiting_;
    if (h != held_.end()) --h->second.waiting;
  }
  // An address stays in held_ only while it has a connection, so the map does not grow with every
  // address seen.
  if (h != held_.end() && h->second.reading <= 0 && h->second.waiting <= 0) held_.erase(h);
  conns_.erase(it);
}

void ConsoleDoor::Arrive(Id id, const std::string& address, DoorPeer peer, uint32_t now, Moves& moves) {
  if (conns_.count(id) != 0) return;
  Conn c{address, peer, false, false, now, arrivals_++};
  if (MayRead(c)) {
    // Place changes the connection it is given, so it gets the stored one and not the local copy.
    Place(id, conns_[id] = c, false, now, moves);
    return;
  }
  const auto own = held_.find(address);
  const int ownWaiting = own == held_.end() ? 0 : own->second.waiting;
  if (peer != DoorPeer::kProxy && ownWaiting >= kConsoleShare) {
    moves.close.push_back(id);
    return;
  }
  if (waiting_ >= kConsoleWaiting) {
    int mostWaiting = 0;
    for (const auto& entry : held_) mostWaiting = std::max(mostWaiting, entry.second.waiting);
    // With 2 waiting against 0 the other address gives one up; with 2 against 1 a swap would only
    // turn the tables, so the newcomer is closed.
    if (mostWaiting <= ownWaiting + 1) {
      moves.close.push_back(id);
      return;
    }
    // The oldest waiting of an address with the most.
    Id oldest = 0;
    const Conn* oldestConn = nullptr;
    for (const auto& [other, o] : conns_) {
      if (o.reading || held_.at(o.address).waiting != mostWaiting) continue;
      if (oldestConn == nullptr || o.order < oldestConn->order) {
        oldest = other;
        oldestConn = &o;
      }
    }
    Remove(oldest);
    moves.close.push_back(oldest);
  }
  conns_[id] = c;
  ++held_[address].waiting;
  ++waiting_;
}

void ConsoleDoor::Whole(Id id) {
  const auto it = conns_.find(id);
  if (it != conns_.end()) it->second.whole = true;
}

void ConsoleDoor::Leave(Id id, uint32_t now, Moves& moves) {
  if (conns_.count(id) == 0) return;
  Remove(id);
  Admit(now, moves);
}

void ConsoleDoor::Cut(uint32_t now, Moves& moves) {
  if (waiting_ == 0) return;
  std::vector<Id> slow;
  for (const auto& [id, c] : conns_) {
    // The unsigned difference holds when the tick wraps: since 4294967000 and now 1704 give 2000.
    // Remove would upset this loop, so the ids are gathered first.
    if (c.reading && !c.whole && now - c.since >= kConsoleWholeMs) slow.push_back(id);
  }
  std::sort(slow.begin(), slow.end());
  for (const Id id : slow) {
    Remove(id);
    moves.close.push_back(id);
  }
  Admit(now, moves);
}

void ConsoleDoor::Admit(uint32_t now, Moves& moves) {
  while (waiting_ > 0) {
    Id best = 0;
    Conn* bestConn = nullptr;
    std::tuple<int, int, uint64_t> bestRank{};
    for (auto& [id, c] : conns_) {
      if (c.reading || !MayRead(c)) continue;
      const Held& h = held_.at(c.address);
      // Ranked anew at every turn, as Place changes the counts: (0, 1, 9) goes before (0, 2, 3),
      // and both before (1, 1, 1).
      const std::tuple<int, int, uint64_t> rank{h.reading, h.reading + h.waiting, c.order};
      if (bestConn == nullptr || rank < bestRank) {
        best = id;
        bestConn = &c;
        bestRank = rank;
      }
    }
    if (bestConn == nullptr) return;
    Place(best, *bestConn, true, now, moves);
  }
}

bool ConsoleDoor::Reading(Id id) const {
  const auto it = conns_.find(id);
  return it != conns_.end() && it->second.reading;
}

bool ConsoleDoor::AnyWaiting() const { return waiting_ > 0; }

}  // namespace pvx
