// The periodic sweep of the 5-second timer.
#pragma once

#include "chat/state.h"

namespace pvx {

void IndexCountTimer(State& st);

}  // namespace pvx
