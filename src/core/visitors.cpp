/*
 * Keeps the visitor table as flat vectors sized once by Size, with side records that save walks
 * over the slots. Find and InUse search the identifier columns, while NextIdleOrIn scans two
 * columns for the participants list. SetAddress is the one place that changes the address counts,
 * so Free goes through it too, and VisitorsFrom and VisitorsFromNetwork merely look them up. Slot
 * 0 exists in every column, but the identifier searches start at slot 1.
 */
#include "core/visitors.h"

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

void Visitors::Size(int fields, int slots) {
  fields_ = fields;
  slots_ = slots;
  // One cell more than `slots` per field, since slot numbers run from 0 to `slots`: 7 fields and
  // 100 slots take 7 * 101 = 707 cells.
  cells_.assign(size_t(fields) * size_t(slots + 1), std::string());
  publicIds_.assign(size_t(slots) + 1, std::string());
  publicIdsUpTo_ = 0;
  addresses_.assign(size_t(slots) + 1, std::string());
  perAddress_.clear();
  perNetwork_.clear();
  lastFoundIn_.clear();
  shown_.clear();
}

std::span<const std::string> Visitors::Column(int field) const {
  if (field < 0 || field >= fields_) OutOfRange();
  // With 10 slots a column is 11 cells long, so field 2 starts at cell 22. This must stay the same
  // layout as in at().
  return {cells_.data() + size_t(field) * size_t(slots_ + 1), size_t(slots_ + 1)};
}

int Visitors::Find(std::string_view uniqueId, int upTo) {
  const int last = std::min(upTo, slots_);
  if (uniqueId.empty() || last < 1) return -1;
  const std::span<const std::string> ids = Column(kUniqueId);
  // The UniqueID stands in no other slot: the one it was found in last
  // time is its slot as long as it still holds it.
  const std::string key(uniqueId);
  if (const auto hint = lastFoundIn_.find(key); hint != lastFoundIn_.end()) {
    // The bound comes first: a hint above `last` must not be returned, even if it is still right,
    // because the caller asked only for slots up to there.
    if (hint->second <= last && Same(ids[size_t(hint->second)], uniqueId)) return hint->second;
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
  return -1;
}

int Visitors::NextIdleOrIn(int from, int to, std::string_view cutoff, std::string_view forum) const {
  if (to > slots_) OutOfRange();
  const std::span<const std::string> lastRequests = Column(kLastRequest), forums = Column(kForum);
  for (int slot = std::max(from, 0); slot <= to; ++slot) {
    const std::string& lastRequest = lastRequests[size_t(slot)];
    // Free slots have no last request.
    if (lastRequest.size() != cutoff.size()) continue;
    // Both texts have the same length here, so comparing them as text orders the date-times. A
    // visitor found idle is returned whatever his forum.
    if (Before(lastRequest, cutoff) || Same(forums[size_t(slot)], forum)) return slot;
  }
  return 0;
}

bool Visitors::InUse(std::string_view id) const {
  const std::span<const std::string> ids = Column(kUniqueId);
  for (int slot = 1; slot <= slots_; ++slot) {
    // Both identifiers are checked, so a new one can't equal either kind. An empty `id` matches a
    // slot that lacks one of them.
    if (ids[size_t(slot)] == id || publicIds_[size_t(slot)] == id) return true;
  }
  return false;
}

std::string& Visitors::PublicId(int slot) {
  if (slot < 0 || slot > slots_) OutOfRange();
  // The caller gets a writable reference, and whether he writes through it can't be seen here, so
  // the mark rises on access. It doesn't fall again when a slot is freed.
  publicIdsUpTo_ = std::max(publicIdsUpTo_, slot);
  return publicIds_[size_t(slot)];
}

const std::string& Visitors::PublicId(int slot) const {
  if (slot < 0 || slot > slots_) OutOfRange();
  return publicIds_[size_t(slot)];
}

void Visitors::Free(int slot) {
  for (int f = 0; f < fields_; ++f) at(f, slot).clear();
  PublicId(slot).clear();
  // Setting an empty address takes the slot out of both counts; clearing the text directly would
  // leave them too high.
  SetAddress(slot, std::string());
  if (size_t(slot) < shown_.size()) shown_[size_t(slot)] = Shown{};
}

void Visitors::SetAddress(int slot, const std::string& address) {
  if (slot < 0 || size_t(slot) >= addresses_.size()) OutOfRange();
  std::string& held = addresses_[size_t(slot)];
  if (held == address) return;
  if (!held.empty()) {
    const auto it = perAddress_.find(held);
    // An entry goes when its count reaches zero, so the maps hold just the addresses and networks
    // in use now.
    if (it != perAddress_.end() && --it->second <= 0) perAddress_.erase(it);
    const auto n = perNetwork_.find(NetworkOf(held));
    if (n != perNetwork_.end() && --n->second <= 0) perNetwork_.erase(n);
  }
  held = address;
  if (!held.empty()) {
    ++perAddress_[held];
    ++perNetwork_[NetworkOf(held)];
  }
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
  // A changed name makes the remembered forms void without a call to drop them. `made` tells an
  // empty name that was remembered from a slot with nothing remembered.
  if (!shown.made || shown.name != name) return std::nullopt;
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
