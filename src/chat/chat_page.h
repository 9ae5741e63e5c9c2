// The full chat page of a forum.
#pragma once

#include <string>
#include <string_view>

#include "chat/state.h"

namespace pvx {

// A hidden form field: <INPUT TYPE="HIDDEN" NAME="name" VALUE="value">.
std::string HiddenInput(std::string_view name, std::string_view value);

// What the chat page tells its visitor about the message he just sent when
// it was not stored: `line`, trusted text (the language file's), shown in a
// row of its own above the messages, and `typed`, his text as he typed it
// (line ends of the multi-line box as the filter leaves them), put back
// into his message box so that nothing he wrote is lost. Both empty on
// every other page.
struct PostNotice {
  std::string line;
  std::string typed;
};

// The chat page of visitor `slot` in `forum` around `window`, the text of
// AssembleMessageWindow for the same request. Carries the visitor's own
// UniqueID and never a forum password. Empty text on failure.
std::string Assmblefullpage(State& st, int forum, int slot, const std::string& window,
                            const PostNotice& notice = {});

// The same page in pieces around `window`, the pieces of
// MessageWindowPieces for the same request: the recipient list the
// forum's pages share stays a piece of its own. Empty on failure.
Pieces ChatPagePieces(State& st, int forum, int slot, const Pieces& window, const PostNotice& notice = {});

// `typed` escaped for the message box, an attribute value or a TEXTAREA's
// text alike: "&", "<", ">" and the double quote as character references;
// a line end of the multi-line box (the pair 29 26, or either alone) as a
// line feed in a TEXTAREA and as a space in a one-line box; any other
// character below 32 as a space.
std::string EscapedForBox(std::string_view typed, bool multiLine);

}  // namespace pvx
