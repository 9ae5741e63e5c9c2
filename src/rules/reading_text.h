// Stored visitor text as a reader sees it on a page, for the rules that
// judge what a message says: the word list and the repeat rule.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pvx {

// A stored message as it reads on the page: tags left out (a tag of a line
// or block as a space), character references decoded (numbers to UTF-8,
// and the names of characters that a word can hide behind), the line ends
// of the chat box as spaces.
std::string ReadingText(std::string_view stored);

// `text` with its character references decoded as ReadingText decodes them.
std::string DecodedReferences(std::string_view text);

// The end of the tag that starts at text[at] ("<"), past its ">", quoted
// values read whole; npos when it never ends.
size_t TagEnd(std::string_view text, size_t at);

// What a reader tells apart in a text as ReadingText gives it, and nothing
// more: compatibility forms as their plain letters (Unicode NFKC: fullwidth
// letters, ligatures, a no-break space), letter case folded, zero-width and
// other invisible format characters dropped, letters that look alike in
// other scripts as one (the Cyrillic "О" as the Latin "O": Unicode's
// confusable skeleton), every run of spaces as one space and none at either
// end. Text that is not UTF-8 is taken byte for byte, in ASCII lower case.
std::string LookAlikeForm(std::string_view reading);

}  // namespace pvx
