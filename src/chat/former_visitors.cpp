#include "chat/former_visitors.h"

namespace pvx {

void FormerVisitors::Note(const std::string& uniqueId, GoneWhy why, uint32_t nowMs) {
  if (uniqueId.empty()) return;
  ids_[uniqueId] = {why, nowMs};
  order_.emplace_back(uniqueId, nowMs);
  while (ids_.size() > kMaxIds && !order_.empty()) {
    Drop(order_.front().first, order_.front().second);
    order_.pop_front();
  }
  // Entries noted again leave stale places in the order: keep it bounded.
  while (order_.size() > 2 * kMaxIds) {
    Drop(order_.front().first, order_.front().second);
    order_.pop_front();
  }
}

std::optional<GoneWhy> FormerVisitors::Why(std::string_view uniqueId) const {
  const auto it = ids_.find(std::string(uniqueId));
  if (it == ids_.end()) return std::nullopt;
  return it->second.why;
}

void FormerVisitors::ForgetOld(uint32_t nowMs) {
  while (!order_.empty() && nowMs - order_.front().second >= kFormerIdMemoryMs) {
    Drop(order_.front().first, order_.front().second);
    order_.pop_front();
  }
}

// Forgets `id` when it was last noted at `at` (a later note keeps it).
void FormerVisitors::Drop(const std::string& id, uint32_t at) {
  const auto it = ids_.find(id);
  if (it != ids_.end() && it->second.at == at) ids_.erase(it);
}

}  // namespace pvx
