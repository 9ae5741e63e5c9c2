// Forum switching: "Change Forum", "Show Previous Messages", "Leave".
#pragma once

#include <string>

#include "server/state.h"

namespace pvx {

// Returns "LOGOUT", a composed entry body for RequestHandler, or empty when
// the request has been answered or refused here.
std::string SwitchForums(State& st, const std::string& body, int index);

}  // namespace pvx
