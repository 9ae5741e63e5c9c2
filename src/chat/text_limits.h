// Visitor texts cut to a length, so that one visitor cannot fill the
// server's memory or every page with a single name or message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pvx {

// `text`, already filtered and sanitized, cut to at most `maxChars`
// characters (a UTF-8 sequence counts as one). The cut never falls inside
// a character, a character reference or a tag, and elements that it leaves
// open are closed again at the end. Shorter texts come back unchanged.
std::string CutVisitorText(std::string text, size_t maxChars);

// The characters of `filtered`, a message as the filter leaves it, counted
// as a browser's message box counts them for its maxlength: a UTF-8
// sequence as one, and a line end of the multi-line box (the pair 29 26)
// as one too.
size_t TypedLength(std::string_view filtered);

// The same for text that no page shows (the browser identification): the
// cut only keeps whole characters.
std::string CutPlainText(std::string text, size_t maxChars);

}  // namespace pvx
