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
  cells_.assign(size_t(kStoredAt + 1) * size_t(slots + 1) * size_t(forums + 1), std::string());
}


bool LetEventsRun(CoreState& st) {
  const uint64_t generation = st.Generation;
  st.host->LetEventsRun();
  return st.Generation == generation;
}

static int BoxNumber(const std::string& text) {
  const int64_t v = RoundEven(ReadLeadingDecimal(text));
  return v > 32767 ? 32767 : v < -32768 ? -32768 : int(v);
}

void FollowMaxMessagesBox(CoreState& st) { st.MaxMessages = BoxNumber(st.live.xMaxMessages); }
void FollowIdleLimitBox(CoreState& st) { st.IdleLimit = BoxNumber(st.live.xIdleLimit); }

}  // namespace pvx
