// The allow-list sanitizer for text that visitors supply, and the form in
// which stored visitor text goes into a page.
#pragma once

#include <string>
#include <string_view>

namespace pvx {

// The characters the message filter makes of an escaped CR and LF.
inline constexpr unsigned char kFilteredCr = 29;
inline constexpr unsigned char kFilteredLf = 26;

// Visitor text as it is stored for pages: plain text and allowed
// formatting markup unchanged; markup that may not stay shows as text
// ("<" as "&lt;", ">" as "&gt;"), so nothing can run script, load active
// content or break the page around it, and the reader sees what was
// typed. Elements left open are closed at the end. Applying it again
// changes nothing.
std::string SanitizeVisitorText(std::string_view text);

// Appends stored visitor text (a message, a name, a login detail) for a
// page: a line end of the multi-line chat box (the pair 29 26, or a lone
// 29 or 26) as "<BR>", any other character below 32 as a space; the rest
// as stored.
void AppendShownText(std::string& out, std::string_view stored);
std::string ShownText(std::string_view stored);

}  // namespace pvx
