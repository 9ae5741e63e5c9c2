// The allow-list sanitizer for text that visitors supply.
#pragma once

#include <string>
#include <string_view>

namespace pvx {

// Keeps plain text and allowed formatting markup unchanged; removes or
// neutralises everything that could run script, load active content or
// break the page around it.
std::string SanitizeVisitorText(std::string_view text);

}  // namespace pvx
