// The full chat page of a forum, and the refusal of a forum's password.
#pragma once

#include <string>

#include "server/state.h"

namespace pvx {

// The chat page of visitor `slot` in `forum` around `window`, the text of
// AssembleMessageWindow for the same request. Carries the visitor's own
// UniqueID and never a forum password. Empty text on failure.
std::string Assmblefullpage(State& st, int forum, int slot, const std::string& window);


}  // namespace pvx
