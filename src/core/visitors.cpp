/*
 * Keeps the user table as one flat array of texts, with arrays by slot beside it for public
 * identifiers, addresses, waiting logins and shown names. Find turns a UniqueID into its slot by a
 * remembered slot, then a scan, then the hashes of awaited IDs. SetAddress and SetWaiting keep the
 * counts by address and network in step with the slots, so changes have to go through them, as
 * Free does when it empties a slot. Size has to run first, since an unsized table has no slots.
 */
#include "core/visitors.h"

#include "base/address.h"
#include "base/secrets.h"
#include "core/limits.h"
#include "base/short_text.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace pvx {

namespace {

using short_text::Before;
using short_text::Same;

}  // namespace

// Each array by slot gets slots + 1 entries, so that slot numbers index it directly, slot 0
// included. The key of SetIdKey and lastMark_ are left alone, so marks go on rising from one
// sizing to the next.
void Visitors::Size(int fields, int slots) {
  fields_ = fields;
  slots_ = slots;
  cells_.assign(size_t(fields) * size_t(slots + 1), std::string());
  publicIds_.assign(size_t(slots) + 1, std::string());
  publicIdsUpTo_ = 0;
  addresses_.assign(size_t(slots) + 1, std::string());
  perAddress_.clear();
  perNetwork_.clear();
  lastFoundIn_.clear();
  shown_.clear();
  waitingMark_.assign(size_t(slots) + 1, 0);
  waitingNetwork_.assign(size_t(slots) + 1, std::string());
  waitingPerNetwork_.clear();
  waitingOrder_.clear();
  waiting_ = 0;
  awaited_.clear();
  awaitedByHash_.clear();
}

std::span<const std::string> Visitors::Column(int field) const {
  if (field < 0 || field >= fields_) OutOfRange();
  // Fields lie one after another, slots_ + 1 cells each: with 3 slots, field 2 takes cells 8 to
  // 11.
  return {cells_.data() + size_t(field) * size_t(slots_ + 1), size_t(slots_ + 1)};
}

int Visitors::Find(std::string_view uniqueId, int upTo) {
  // slots_ is -1 until Size has run, which keeps last below 1 and an unsized table unread.
  const int last = std::min(upTo, slots_);
  if (uniqueId.empty() || last < 1) return -1;
  const std::span<const std::string> ids = Column(kUniqueId);
  // The UniqueID stands in no other slot: the one it was found in last
  // time is its slot as long as it still holds it.
  const std::string key(uniqueId);
  if (const auto hint = lastFoundIn_.find(key); hint != lastFoundIn_.end()) {
    if (hint->second <= last && Same(ids[size_t(hint->second)], uniqueId)) return hint->second;
    // A hint that fails the check has to go: emplace below leaves an existing entry as it is and
    // would keep the old slot.
    lastFoundIn_.erase(hint);
  }
  for (int slot = 1; slot <= last; ++slot) {
    if (Same(ids[size_t(slot)], uniqueId)) {
      // Visitors who left are forgotten now and then, all at once.
      if (lastFoundIn_.size() >= 2 * size_t(last)) lastFoundIn_.clear();
      lastFoundIn_.emplace(key, slot);
      return slot;
    }
  }
  return awaited_.empty() ? -1 : ClaimAwaited(uniqueId, last);
}

void Visitors::AwaitId(int slot, const std::string& hash) {
  if (slot < 1 || slot > slots_) OutOfRange();
  // Drops the slot's earlier hash, which would otherwise still lead ClaimAwaited to this slot.
  ForgetAwaited(slot);
  at(kUniqueId, slot) = "\x01" + RandomToken();
  awaited_[slot] = hash;
  awaitedByHash_[hash] = slot;
}

void Visitors::ForgetAwaited(int slot) {
  const auto it = awaited_.find(slot);
  if (it == awaited_.end()) return;
  awaitedByHash_.erase(it->second);
  awaited_.erase(it);
}

int Visitors::ClaimAwaited(std::string_view uniqueId, int last) {
  if (idKey_.empty()) return -1;
  const auto it = awaitedByHash_.find(KeyedHash(idKey_, uniqueId));
  if (it == awaitedByHash_.end() || it->second > last) return -1;
  // Copied out because ForgetAwaited erases the entry `it` points to.
  const int slot = it->second;
  ForgetAwaited(slot);
  at(kUniqueId, slot) = std::string(uniqueId);
  return slot;
}

int Visitors::NextIdleOrIn(int from, int to, std::string_view cutoff, std::string_view forum) const {
  if (to > slots_) OutOfRange();
  const std::span<const std::string> lastRequests = Column(kLastRequest), forums = Column(kForum);
  for (int slot = std::max(from, 0); slot <= to; ++slot) {
    const std::string& lastRequest = lastRequests[size_t(slot)];
    // Free slots have no last request.
    if (lastRequest.size() != cutoff.size()) continue;
    if (Before(lastRequest, cutoff) || Same(forums[size_t(slot)], forum)) return slot;
  }
  return 0;
}

bool Visitors::InUse(std::string_view id) const {
  const std::span<const std::string> ids = Column(kUniqueId);
  for (int slot = 1; slot <= slots_; ++slot) {
    if (ids[size_t(slot)] == id || publicIds_[size_t(slot)] == id) return true;
  }
  return !awaited_.empty() && !idKey_.empty() && awaitedByHash_.count(KeyedHash(idKey_, id)) != 0;
}

std::string& Visitors::PublicId(int slot) {
  if (slot < 0 || slot > slots_) OutOfRange();
  // Raised on each call, even one that only clears the text as Free does, because what is done
  // with the reference cannot be seen here.
  publicIdsUpTo_ = std::max(publicIdsUpTo_, slot);
  return publicIds_[size_t(slot)];
}

const std::string& Visitors::PublicId(int slot) const {
  if (slot < 0 || slot > slots_) OutOfRange();
  return publicIds_[size_t(slot)];
}

void Visitors::Free(int slot) {
  ForgetAwaited(slot);
  // Comes before SetAddress, which would otherwise move the waiting mark to the network of the
  // empty address.
  SetWaiting(slot, false);
  // The slot's hint in lastFoundIn_ may stay, as Find checks it against the cell cleared here.
  for (int f = 0; f < fields_; ++f) at(f, slot).clear();
  PublicId(slot).clear();
  SetAddress(slot, std::string());
  if (size_t(slot) < shown_.size()) shown_[size_t(slot)] = Shown{};
}

void Visitors::SetAddress(int slot, const std::string& address) {
  if (slot < 0 || size_t(slot) >= addresses_.size()) OutOfRange();
  std::string& held = addresses_[size_t(slot)];
  if (held == address) return;
  // A waiting login counts with the network of its address.
  const bool waiting = IsWaiting(slot);
  // Taken off under the old network and put back at the end under the new one. That gives a fresh
  // mark, so the login counts as the newest there.
  if (waiting) SetWaiting(slot, false);
  if (!held.empty()) {
    const auto it = perAddress_.find(held);
    // Counts that reach 0 are erased, so the maps do not grow with addresses long gone. With two
    // slots on one address, the first to leave brings it to 1 and the second removes the entry.
    if (it != perAddress_.end() && --it->second <= 0) perAddress_.erase(it);
    const auto n = perNetwork_.find(NetworkOf(held));
    if (n != perNetwork_.end() && --n->second <= 0) perNetwork_.erase(n);
  }
  held = address;
  if (!held.empty()) {
    ++perAddress_[held];
    ++perNetwork_[NetworkOf(held)];
  }
  if (waiting) SetWaiting(slot, true);
}

void Visitors::SetWaiting(int slot, bool waiting) {
  if (slot < 0 || size_t(slot) >= waitingMark_.size()) OutOfRange();
  // Marking a waiting slot again changes nothing: it keeps its mark and its place in the order.
  if ((waitingMark_[size_t(slot)] != 0) == waiting) return;
  std::string& network = waitingNetwork_[size_t(slot)];
  if (waiting) {
    network = NetworkOf(addresses_[size_t(slot)]);
    waitingMark_[size_t(slot)] = ++lastMark_;
    ++waiting_;
    ++waitingPerNetwork_[network];
    waitingOrder_[network].push_back(Mark{slot, lastMark_});
    return;
  }
  // Zeroed first, so that this slot's own entry in the order is already stale when the sweep below
  // looks at it.
  waitingMark_[size_t(slot)] = 0;
  --waiting_;
  const auto count = waitingPerNetwork_.find(network);
  if (count != waitingPerNetwork_.end() && --count->second <= 0) {
    waitingPerNetwork_.erase(count);
    waitingOrder_.erase(network);
  } else if (const auto order = waitingOrder_.find(network); order != waitingOrder_.end()) {
    // The marks of slots no longer waiting go now and then, all at once.
    std::deque<Mark>& marks = order->second;
    // With 3 logins still waiting, the sweep runs once more than 2 * 3 + 64 = 70 marks are held.
    // The allowance keeps short queues from being swept at each unmarking.
    if (count != waitingPerNetwork_.end() && marks.size() > 2 * size_t(count->second) + 64) {
      std::erase_if(marks, [this](const Mark& m) { return waitingMark_[size_t(m.slot)] != m.mark; });
    }
  }
  // Comes last, because `network` is the key for the lookups and erasures above.
  network.clear();
}

bool Visitors::IsWaiting(int slot) const {
  return slot >= 0 && size_t(slot) < waitingMark_.size() && waitingMark_[size_t(slot)] != 0;
}

int Visitors::WaitingFromNetwork(const std::string& address) const {
  const auto it = waitingPerNetwork_.find(NetworkOf(address));
  return it == waitingPerNetwork_.end() ? 0 : it->second;
}

std::pair<std::string, int> Visitors::MostWaitingNetwork() const {
  std::pair<std::string, int> most{std::string(), 0};
  for (const auto& [network, n] : waitingPerNetwork_) {
    if (n > most.second) most = {network, n};
  }
  return most;
}

int Visitors::OldestWaitingOf(const std::string& network) {
  const auto order = waitingOrder_.find(network);
  if (order == waitingOrder_.end()) return 0;
  // An entry is stale when its slot's current mark differs: slot 5 marked 7, unmarked and marked
  // again as 9 leaves {5, 7} stale and {5, 9} live. Marks are appended in rising order, so the
  // first live one is the oldest.
  std::deque<Mark>& marks = order->second;
  while (!marks.empty() && waitingMark_[size_t(marks.front().slot)] != marks.front().mark) marks.pop_front();
  return marks.empty() ? 0 : marks.front().slot;
}

const std::string& Visitors::Address(int slot) const {
  if (slot < 0 || size_t(slot) >= addresses_.size()) OutOfRange();
  return addresses_[size_t(slot)];
}

int Visitors::VisitorsFrom(const std::string& address) const {
  const auto it = perAddress_.find(address);
  return it == perAddress_.end() ? 0 : it->second;
}

int Visitors::VisitorsFromNetwork(const std::string& address) const {
  const auto it = perNetwork_.find(NetworkOf(address));
  return it == perNetwork_.end() ? 0 : it->second;
}

std::optional<Visitors::ShownName> Visitors::ShownNameOf(int slot, std::string_view name) const {
  if (slot < 0 || size_t(slot) >= shown_.size()) return std::nullopt;
  const Shown& shown = shown_[size_t(slot)];
  if (!shown.made || shown.name != name) return std::nullopt;
  // RememberShownName stores no forms for a plain name, so the name serves as both.
  if (shown.plain) return ShownName{shown.name, shown.name};
  return ShownName{shown.option, shown.cell};
}

void Visitors::RememberShownName(int slot, std::string_view name, std::string_view option,
                                 std::string_view cell) {
  if (slot < 0 || slot > slots_) OutOfRange();
  if (shown_.size() <= size_t(slot)) shown_.resize(size_t(slot) + 1);
  Shown& shown = shown_[size_t(slot)];
  shown.made = true;
  shown.name = name;
  // Short plain names, the most, need nothing but the name.
  shown.plain = option == name && cell == name;
  shown.option = shown.plain ? std::string_view() : option;
  shown.cell = shown.plain ? std::string_view() : cell;
}

}  // namespace pvx
