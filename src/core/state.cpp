/*
 * Grows, moves and frees each forum's message cells, tells callers whether a restart rebuilt the
 * tables while events ran, and turns the text of two settings boxes into bounded numbers.
 */
#include "core/state.h"

#include <algorithm>
#include <stdexcept>

#include "core/diagnostics.h"
#include "base/text.h"

namespace pvx {

void OutOfRange() { throw std::out_of_range(kSubscriptError); }

void MessageTable::Size(int slots, int forums) {
  slots_ = slots;
  forums_ = forums;
  forumCells_.assign(size_t(forums) + 1, std::vector<std::string>());
}

void MessageTable::ClearForum(int forum) {
  if (forum < 0 || forum > forums_) OutOfRange();
  // Swapping with a temporary frees the memory, which clear() would keep.
  std::vector<std::string>().swap(forumCells_[size_t(forum)]);
}

void MessageTable::MoveForum(int from, int to) {
  if (from < 0 || from > forums_ || to < 0 || to > forums_) OutOfRange();
  // Without this return, the clearing below would empty the forum moved onto itself.
  if (from == to) return;
  forumCells_[size_t(to)] = std::move(forumCells_[size_t(from)]);
  ClearForum(from);
}

int MessageTable::MadeSlots(int forum) const {
  if (forum < 0 || forum > forums_) OutOfRange();
  return int(forumCells_[size_t(forum)].size() / (kStoredAt + 1));
}

void MessageTable::Make(std::vector<std::string>& cells, int slot) const {
  const size_t made = cells.size() / (kStoredAt + 1);
  const size_t most = size_t(slots_) + 1;
  // With slots_ 25 and 16 slots made, writing slot 16 asks for 32 and gets 26, slots 0..25.
  const size_t want = std::min(most, std::max({size_t(slot) + 1, made * 2, size_t(8)}));
  cells.resize(want * (kStoredAt + 1));
}

const std::string& MessageTable::Empty() {
  static const std::string empty;
  return empty;
}

bool LetEventsRun(CoreState& st) {
  const uint64_t generation = st.Generation;
  st.host->LetEventsRun();
  return st.Generation == generation;
}

static int BoxNumber(const std::string& text) {
  const int64_t v = RoundEven(ReadLeadingDecimal(text));
  // Clamped while still 64 bits wide, so 40000 becomes 32767 instead of overflowing.
  return v > 32767 ? 32767 : v < -32768 ? -32768 : int(v);
}

void FollowMaxMessagesBox(CoreState& st) { st.MaxMessages = BoxNumber(st.live.xMaxMessages); }
void FollowIdleLimitBox(CoreState& st) { st.IdleLimit = BoxNumber(st.live.xIdleLimit); }

}  // namespace pvx
