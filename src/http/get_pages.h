// The pages of GET requests: login page, statistics page, pointer text.
#pragma once

#include <string>

#include "server/state.h"

namespace pvx {

std::string ProcessGetRequest(State& st, const std::string& request);

}  // namespace pvx
