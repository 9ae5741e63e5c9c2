// The visitors: the user table (one slot per logged-in visitor, fields by
// UserField) and what each visitor carries beside it, his public
// identifier and the address he came from.
//
// Behind the calls below it keeps what spares the handlers the work of a
// walk over every slot; none of it changes what a call answers:
// - the slot each UniqueID was last found in: Find tries it first and
//   checks it against the table, so a stale one costs one comparison;
// - the highest slot that ever held a public identifier since the table
//   was sized (every writable PublicId access counts), where a walk over
//   the visitors may stop;
// - the number of slots holding visitors from each address, kept in step
//   by SetAddress and Free;
// - the logins that have entered no forum yet (SetWaiting), counted in all
//   and by network, each network's in the order they were marked;
// - how the participants list last showed each slot's name, kept with the
//   name it was made for and answered only for that name;
// - in the scans, the short texts (identifiers, stored date-times, forum
//   numbers) compared in place rather than by a call.
// Sizing the table forgets all it kept.
//
// Find relies on what logins guarantee: a UniqueID stands in one slot at
// most (a login gives out none that a slot holds, InUse). Everything runs
// on the one UI thread; references into the table stay valid until it is
// sized anew (a restart does that: re-check after events ran).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pvx {

[[noreturn]] void OutOfRange();  // throws std::out_of_range

// Fields of the user table.
enum UserField : int {
  kUniqueId = 0,
  kUserName = 1,
  kLastRequest = 2,
  kLoginTime = 3,
  kBrowser = 4,
  kForum = 5,
  kLastSeen = 6,  // optional login field j lives in 6 + j
};

// The UserTable column of optional login field j (1..LastLoginField).
constexpr int LoginFieldColumn(int j) { return kLastSeen + j; }

// The length of a UniqueID, and of the identifier part of the codes built
// from it.
inline constexpr size_t kUniqueIdLength = 8;

class Visitors {
 public:
  // Fields 0..fields-1 x slots 0..slots, every cell, identifier and
  // address empty; forgets every hint, count and shown name.
  void Size(int fields, int slots);
  int Fields() const { return fields_; }
  int Slots() const { return slots_; }  // highest slot index
  bool Holds(int field, int slot) const {
    return field >= 0 && field < fields_ && slot >= 0 && slot <= slots_;
  }
  // Throws std::out_of_range outside the table.
  std::string& at(int field, int slot) {
    if (!Holds(field, slot)) OutOfRange();
    return cells_[size_t(field) * size_t(slots_ + 1) + size_t(slot)];
  }
  const std::string& at(int field, int slot) const {
    return const_cast<Visitors*>(this)->at(field, slot);
  }
  // The field of every slot, slot i at [i], for the scans over every slot.
  // Valid while the table keeps its size.
  std::span<const std::string> Column(int field) const;

  // The first slot `from`..`to` whose last request (kLastRequest) has the
  // length of `cutoff`, a date-time in the stored form, and either sorts
  // before it or belongs to a visitor whose forum field is `forum`; 0 when
  // there is none. `to` lies within the table. For the participants list,
  // which passes over every other slot.
  int NextIdleOrIn(int from, int to, std::string_view cutoff, std::string_view forum) const;

  // The lowest slot 1..min(upTo, Slots()) whose UniqueID is `uniqueId`;
  // -1 when there is none or `uniqueId` is empty.
  int Find(std::string_view uniqueId, int upTo);
  // Some slot holds `id` as its UniqueID or its public identifier.
  bool InUse(std::string_view id) const;

  // The visitor's public identifier, shown to others in place of the
  // UniqueID (ignore boxes, recipient list, private addressing). Throws
  // std::out_of_range outside the table.
  std::string& PublicId(int slot);
  const std::string& PublicId(int slot) const;
  std::span<const std::string> PublicIds() const { return publicIds_; }  // by slot
  // Where a walk over the visitors of slots 1..upTo may stop: a visitor's
  // slot gets its public identifier with its UniqueID, and no slot above
  // the one returned has held one since the table was sized.
  int LastVisitorSlot(int upTo) const { return std::min({upTo, slots_, publicIdsUpTo_}); }

  // Slots whose visitor is known by a keyed hash of his UniqueID alone
  // (read back from a store that keeps no ID): such a slot holds a random
  // stand-in for the ID that no request names, and the first Find of an
  // ID whose hash under the key of SetIdKey is the slot's gives the slot
  // that ID. Free and Size forget it.
  void SetIdKey(std::string key) { idKey_ = std::move(key); }
  void AwaitId(int slot, const std::string& hash);
  bool AwaitsId(int slot) const { return awaited_.count(slot) != 0; }

  // Empties every field of the slot, its public identifier, its address
  // and its shown name: the slot is free.
  void Free(int slot);

  // The address the visitor of `slot` logged in from, and how many slots
  // hold visitors from an address.
  void SetAddress(int slot, const std::string& address);
  const std::string& Address(int slot) const;
  int VisitorsFrom(const std::string& address) const;
  // How many slots hold visitors from the network of `address` (NetworkOf).
  int VisitorsFromNetwork(const std::string& address) const;

  // Logins that have entered no forum yet: marked at login (after
  // SetAddress), unmarked when the visitor enters a forum; Free unmarks.
  void SetWaiting(int slot, bool waiting);
  bool IsWaiting(int slot) const;
  int Waiting() const { return waiting_; }
  // Those of the network of `address` (NetworkOf).
  int WaitingFromNetwork(const std::string& address) const;
  // The network (as NetworkOf names it) with the most of them, and how
  // many; of equals, any. Empty and 0 when there are none.
  std::pair<std::string, int> MostWaitingNetwork() const;
  // The slot of `network` (as NetworkOf names it) marked longest ago; 0
  // when it has none.
  int OldestWaitingOf(const std::string& network);

  // A name as the participants list shows it: in the recipient list and in
  // the participant's cell.
  struct ShownName {
    std::string_view option, cell;
  };
  // The forms remembered for `slot`, when they were made for `name` (as
  // stored); nothing otherwise. Valid until the slot's forms change.
  std::optional<ShownName> ShownNameOf(int slot, std::string_view name) const;
  void RememberShownName(int slot, std::string_view name, std::string_view option, std::string_view cell);

 private:
  struct Shown {
    std::string name;    // as stored; the forms below are made for it
    bool made = false;
    bool plain = false;  // both forms are the name itself
    std::string option;  // unless plain
    std::string cell;    // unless plain
  };

  // The slot awaiting `uniqueId` (its hash), within 1..last, given the ID;
  // -1 when none does.
  int ClaimAwaited(std::string_view uniqueId, int last);
  void ForgetAwaited(int slot);

  int fields_ = 0, slots_ = -1;
  std::string idKey_;
  std::unordered_map<int, std::string> awaited_;  // slot -> the hash of its UniqueID
  std::unordered_map<std::string, int> awaitedByHash_;
  // Field by field: the scans over every slot read one or two fields, and
  // find them side by side.
  std::vector<std::string> cells_;
  std::vector<std::string> publicIds_;                 // by slot
  int publicIdsUpTo_ = 0;
  std::vector<std::string> addresses_;                 // by slot
  std::unordered_map<std::string, int> perAddress_;    // slots by address
  std::unordered_map<std::string, int> perNetwork_;    // slots by network
  std::unordered_map<std::string, int> lastFoundIn_;   // UniqueID -> slot
  // The logins that entered no forum: by slot, the mark (0: none) and the
  // network; by network, how many and the marks in order (some stale).
  struct Mark {
    int slot;
    uint64_t mark;
  };
  std::vector<uint64_t> waitingMark_;
  std::vector<std::string> waitingNetwork_;
  std::unordered_map<std::string, int> waitingPerNetwork_;
  std::unordered_map<std::string, std::deque<Mark>> waitingOrder_;
  int waiting_ = 0;
  uint64_t lastMark_ = 0;
  std::vector<Shown> shown_;                           // by slot, grown on use
};

}  // namespace pvx
