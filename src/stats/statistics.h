// The live statistics figures.
#pragma once

#include "server/state.h"

namespace pvx {

void UpdateStatistics(State& st);

}  // namespace pvx
