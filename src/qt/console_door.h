// Who may hold the console's connections, so that no one can hold its door
// shut: a plain table of connections by number, with no socket, kept by the
// console's listener on the engine's thread.
//
// - At most kConsolePlaces connections are read at once; of those, the
//   last kConsoleKeptPlaces are kept for the loopback (127.0.0.1, ::1,
//   where an SSH tunnel comes out) and the proxies of
//   OperatorTrustedProxy=, through which the operator comes.
// - An address is read on kConsoleShare of them at most (a proxy of
//   OperatorTrustedProxy=, which carries everyone behind it, on any).
// - Past that a connection waits, up to kConsoleShare of an address and
//   kConsoleWaiting of all; when they are full, the address with the most
//   waiting gives its oldest up to one that has fewer, and otherwise the
//   newcomer is closed at once.
// - While any wait, a connection whose request is not whole kConsoleWholeMs
//   after it was given its place is cut.
// - A place that frees goes to the waiting connection whose address is
//   read on the fewest, then holds the fewest, then came first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace pvx {

inline constexpr int kConsolePlaces = 8;
inline constexpr int kConsoleKeptPlaces = 2;
inline constexpr int kConsoleShare = 2;
inline constexpr int kConsoleWaiting = 8;
inline constexpr uint32_t kConsoleWholeMs = 2000;

enum class DoorPeer {
  kAny,
  kLoopback,  // 127.0.0.1 or ::1: may take a kept place
  kProxy,     // one of OperatorTrustedProxy=: may take a kept place, no share
};

class ConsoleDoor {
 public:
  using Id = uintptr_t;

  // What the listener does after a change: read these connections now
  // (given a place), close those (cut or turned away).
  struct Moves {
    std::vector<Id> read;
    std::vector<Id> close;
  };

  // Connection `id` from `address` came at `now` (the engine's tick).
  void Arrive(Id id, const std::string& address, DoorPeer peer, uint32_t now, Moves& moves);
  // Its request is whole (or answered): it is no longer cut for being slow.
  void Whole(Id id);
  // It closed; its place goes to one waiting. Nothing for an unknown id.
  void Leave(Id id, uint32_t now, Moves& moves);
  // While any wait: cuts those not whole kConsoleWholeMs after their place.
  void Cut(uint32_t now, Moves& moves);

  bool Reading(Id id) const;
  bool AnyWaiting() const;
  size_t Count() const { return conns_.size(); }

 private:
  struct Conn {
    std::string address;
    DoorPeer peer = DoorPeer::kAny;
    bool reading = false;
    bool whole = false;
    uint32_t since = 0;  // when it came, or was given its place
    uint64_t order = 0;  // when it came, as a count
  };
  struct Held {
    int reading = 0;
    int waiting = 0;
  };
  bool MayRead(const Conn& c) const;
  // Gives `c` a place; `waited`: it was counted as waiting.
  void Place(Id id, Conn& c, bool waited, uint32_t now, Moves& moves);
  void Remove(Id id);
  // Gives the free places to those waiting.
  void Admit(uint32_t now, Moves& moves);

  std::unordered_map<Id, Conn> conns_;
  std::unordered_map<std::string, Held> held_;
  int reading_ = 0;
  int readingUnkept_ = 0;  // read connections of kAny peers
  int waiting_ = 0;
  uint64_t arrivals_ = 0;
};

}  // namespace pvx
