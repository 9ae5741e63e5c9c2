// The rules a visitor's message must pass before it is stored, after the
// filter and the sanitizer: the rate and repeats of server/post_rules.h.
// The forum request handler applies them to visitors' messages only; the
// operator's own messages and the server's entry notices never meet them.
#pragma once

#include <string>
#include <string_view>

#include "server/post_rules.h"
#include "server/state.h"

namespace pvx {

// Whether `stored` (the message as it would be stored) of the visitor in
// `slot`, holding `uniqueId`, from visitor address `address`, may be stored
// now. Changes nothing.
PostHistory::Verdict CheckVisitorMessage(State& st, int slot, std::string_view uniqueId,
                                         const std::string& address, std::string_view stored);

// Notes that the message passed and was stored.
void NoteVisitorMessage(State& st, int slot, std::string_view uniqueId, const std::string& address,
                        std::string_view stored);

// The line the visitor's page shows for a refusal; empty for one that is
// silent (a reload).
std::string RefusalLine(const State& st, const PostHistory::Verdict& verdict);

}  // namespace pvx
