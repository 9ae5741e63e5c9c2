/*
 * Sizes the message and user tables and keeps what is derived from their slots in step. Sizing
 * empties a table and invalidates references into it. SetAddress maintains the counts that
 * VisitorsFrom reads, and Free goes through it to release a slot's share.
 */
#include "server/state.h"

#include <algorithm>
#include <stdexcept>

#include "server/diagnostics.h"
#include "server/text.h"

namespace pvx {

void OutOfRange() { throw std::out_of_range(kSubscriptError); }

void MessageTable::Size(int slots, int forums) {
  slots_ = slots;
  forums_ = forums;
  // The 7 is kRecipients + 1, the stride that at() uses; the two must agree.
  cells_.assign(size_t(7) * size_t(slots + 1) * size_t(forums + 1), std::string());
}


void UserTableT::Size(int fields, int slots) {
  fields_ = fields;
  slots_ = slots;
  cells_.assign(size_t(fields) * size_t(slots + 1), std::string());
  publicIds_.assign(size_t(slots) + 1, std::string());
  publicIdsUpTo_ = 0;
  addresses_.assign(size_t(slots) + 1, std::string());
  perAddress_.clear();
}


std::string& UserTableT::PublicId(int slot) {
  if (slot < 0 || slot > slots_) throw std::out_of_range("Subscript out of range");
  // Raised even when the caller only reads or clears, so the mark may be too high but never too
  // low.
  publicIdsUpTo_ = std::max(publicIdsUpTo_, slot);
  return publicIds_[size_t(slot)];
}

const std::string& UserTableT::PublicId(int slot) const {
  if (slot < 0 || slot > slots_) throw std::out_of_range("Subscript out of range");
  return publicIds_[size_t(slot)];
}

void UserTableT::Free(int slot) {
  for (int f = 0; f < fields_; ++f) at(f, slot).clear();
  PublicId(slot).clear();
  SetAddress(slot, std::string());
}

void UserTableT::SetAddress(int slot, const std::string& address) {
  if (slot < 0 || size_t(slot) >= addresses_.size()) OutOfRange();
  std::string& held = addresses_[size_t(slot)];
  if (held == address) return;
  // Empty addresses are not counted, and an entry leaves at zero: freeing two slots of one address
  // takes it from 2 to 1, then out.
  if (!held.empty()) {
    const auto it = perAddress_.find(held);
    if (it != perAddress_.end() && --it->second <= 0) perAddress_.erase(it);
  }
  held = address;
  if (!held.empty()) ++perAddress_[held];
}

const std::string& UserTableT::Address(int slot) const {
  if (slot < 0 || size_t(slot) >= addresses_.size()) OutOfRange();
  return addresses_[size_t(slot)];
}

int UserTableT::VisitorsFrom(const std::string& address) const {
  const auto it = perAddress_.find(address);
  return it == perAddress_.end() ? 0 : it->second;
}

bool LetEventsRun(State& st) {
  // Copied first, since a restart may run inside the call; on false, references into the tables
  // are stale.
  const uint64_t generation = st.Generation;
  st.host->LetEventsRun();
  return st.Generation == generation;
}

static int BoxNumber(const std::string& text) {
  const int64_t v = RoundEven(ReadLeadingDecimal(text));
  // Clamped while still 64 bits wide: 40000 becomes 32767.
  return v > 32767 ? 32767 : v < -32768 ? -32768 : int(v);
}

void FollowMaxMessagesBox(State& st) { st.MaxMessages = BoxNumber(st.live.xMaxMessages); }
void FollowIdleLimitBox(State& st) { st.IdleLimit = BoxNumber(st.live.xIdleLimit); }

}  // namespace pvx
