// The end of a response: once the socket layer has taken the whole of it,
// the connection's response time is counted and the connection closed.
#pragma once

#include "net/pool_state.h"

namespace pvx {

// Send-complete event: books the response time and closes the connection.
void OnSendComplete(PoolState& st, int index);

}  // namespace pvx
