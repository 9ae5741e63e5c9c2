// The full chat page of a forum, and the refusal of a forum's password.
#pragma once

#include <string>

#include "server/state.h"

namespace pvx {

// The chat page of visitor `slot` in `forum` around `window`, the text of
// AssembleMessageWindow for the same request. Carries the visitor's own
// UniqueID and never a forum password. Empty text on failure.
std::string Assmblefullpage(State& st, int forum, int slot, const std::string& window);

// The page for a wrong password, or for a switch into another forum that
// has one; its link to the login page uses the address that the
// connection on serving socket `index` reached. Built with the forum
// request handler's pages (http/forum_handler.cpp).
std::string PasswordRefusedPage(State& st, int index);

}  // namespace pvx
