// Request dispatch: classifies a complete request and hands it on.
#pragma once

#include "chat/state.h"

namespace pvx {

// Serving socket `index` holds a complete request in its SocketBuffer.
void ProcessRequest(State& st, int index);

}  // namespace pvx
