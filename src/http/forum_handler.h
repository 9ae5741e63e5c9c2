// The forum request handler: every chat page and forum entry.
#pragma once

#include <string>
#include <string_view>

#include "server/state.h"

namespace pvx {

// Answers a chat-page body (already filtered) on serving socket `index`.
// `arrived` is the same body as it arrived, before the filter, when there
// is one: the forum password is read from it.
void RequestHandler(State& st, const std::string& BHead, int index, std::string_view arrived = {});

// The page that turns a timed-out or unknown visitor away.
std::string TimedOutPage(State& st, int index);

// The page that refuses a wrong forum password.
std::string PasswordRefusedPage(State& st, int index);

// Notes a request on `index` whose UniqueID no visitor holds; false when
// its address has sent too many of them lately and is to get no answer.
bool AllowUnknownId(State& st, int index);

}  // namespace pvx
