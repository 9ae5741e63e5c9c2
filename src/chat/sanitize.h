// The allow-list sanitizer for text that visitors supply.
#pragma once

#include <string>
#include <string_view>

namespace pvx {

// Keeps plain text and allowed formatting markup unchanged; removes or
// neutralises everything that could run script, load active content or
// break the page around it.
std::string SanitizeVisitorText(std::string_view text);

// The same for one field of a form body: what cannot stay is left out
// rather than written as a character reference, because an "&" would end
// the field. Elements left open are closed at the end of the field.
std::string SanitizeFormField(std::string_view text);

// A form body, field by field: every "&"-separated piece is sanitized on
// its own, so no field's markup reaches into the next.
std::string SanitizeFormBody(std::string_view body);

}  // namespace pvx
