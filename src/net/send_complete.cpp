/*
 * Counts a finished response's time, then closes its connection; standard exceptions end here as
 * diagnostics.
 */
#include "net/send_complete.h"

#include <exception>
#include <stdexcept>

#include "net/pool.h"
#include "core/diagnostics.h"

namespace pvx {

void OnSendComplete(PoolState& st, int index) {
  try {
    if (index < 1 || size_t(index) >= st.SocketStartTime.size()) {
      throw std::out_of_range(kSubscriptError);
    }
    // Unsigned subtraction survives the tick wrap: 0xFFFFFFF0 to 0x10 gives 32 ms.
    st.TotalResponseMs += double(TickSpan(st.SocketStartTime[size_t(index)], st.host->TickMs()));
    KillConnection(st, index);
  } catch (const std::exception& e) {
    AppendDiagnostic(st, Trap::kSendComplete, e.what());
  }
}

}  // namespace pvx
