// Request dispatch: reads a complete request once, hands it to the handler
// of its path and sends the answer that handler returns.
#pragma once

#include "chat/answer.h"
#include "chat/state.h"

namespace pvx {

// Serving socket `index` holds a complete request in its SocketBuffer.
void ProcessRequest(State& st, int index);

// Sends `answer` on serving socket `index` (SendTheData), closes the
// connection (KillConnection), or leaves it as it is (none, or a request
// held); a send lets events run. The one place where an answer reaches a
// socket, also for the waits answered later.
void SendAnswer(State& st, int index, Answer answer);

}  // namespace pvx
