// The full chat page of a forum.
#pragma once

#include <string>
#include <string_view>

#include "server/state.h"

namespace pvx {

// A hidden form field: <INPUT TYPE="HIDDEN" NAME="name" VALUE="value">.
std::string HiddenInput(std::string_view name, std::string_view value);

// The chat page of visitor `slot` in `forum` around `window`, the text of
// AssembleMessageWindow for the same request. Carries the visitor's own
// UniqueID and never a forum password. Empty text on failure.
std::string Assmblefullpage(State& st, int forum, int slot, const std::string& window);

}  // namespace pvx
