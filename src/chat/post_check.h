// The rules a visitor's message must pass before it is stored, after the
// filter and the sanitizer: the rate and repeats of rules/post_rules.h,
// the word list of rules/word_list.h and the number of links. The forum
// request handler applies them to visitors' messages only; the operator's
// own messages and the server's entry notices never meet them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "rules/post_rules.h"
#include "rules/reading_text.h"
#include "chat/state.h"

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

// The links in a stored message, as a browser would follow them: every
// "href" and "src" of its tags, whatever address it holds; and in the text
// (character references decoded) every "scheme://", every special scheme
// (http, https, ftp, ws, wss, file) followed by any run of "/" and "\",
// every "//" (or "\\", "/\", "\/") before a name, every "www." that starts
// a name and every "mailto:", each counted once however long.
size_t CountLinks(std::string_view stored);

}  // namespace pvx
