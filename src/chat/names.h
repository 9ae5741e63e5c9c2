// One name, one visitor: the user names in use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "chat/state.h"

namespace pvx {

// Whether the user name `name` (as it is stored) is in use: with spaces at
// both ends left out it equals, letters compared in any case, the text of
// the box AdminUserName or the name of a visitor in the user table (a slot
// that holds a UniqueID), slot `except` not counted. A slot whose login is
// still under way holds no name yet, so a login checks again once its own
// slot is claimed. A slot that is freed frees its name. One walk over the
// slots up to the highest that ever held a public identifier (every
// visitor's slot holds one), without copies.
bool NameTaken(const State& st, std::string_view name, int except = 0);

// The slots of the visitors (slots holding a UniqueID) whose names are
// `name` by the same comparison.
std::vector<int> SlotsNamed(const State& st, std::string_view name);

// The answer to a login whose name is in use: it asks for another name,
// with the host-relative link to the login page.
std::string NameTakenPage(const State& st);

}  // namespace pvx
