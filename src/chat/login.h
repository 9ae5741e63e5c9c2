// Login: the visitor's record and the forum-choice page.
#pragma once

#include <string>

#include "server/state.h"

namespace pvx {

// One UniqueID character, drawn from the system's cryptographic source.
char RandomIdChar();

// Answers the login form posted on serving socket `index`.
void UserLogin(State& st, const std::string& body, int index);

}  // namespace pvx
