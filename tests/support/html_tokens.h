// A small HTML tokenizer for tests, read the way a browser's tokenizer
// reads a page: the tag states, comments and the text of the elements
// whose content is not markup. It tells what tags and attributes a browser
// makes of a text, so that a test can hold the server's own reading to it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pvx::test {

struct HtmlToken {
  enum Kind { kStartTag, kEndTag, kComment };
  Kind kind = kStartTag;
  std::string name;  // lower case; U+FFFD for a NUL
  // Every attribute as written, also a repeated one (a browser keeps the
  // first): lower-case name, value with its character references decoded.
  std::vector<std::pair<std::string, std::string>> attrs;
  bool selfClosing = false;
};

std::vector<HtmlToken> HtmlTokens(std::string_view text);

// "<name a="v" ...>" of a token, for messages.
std::string Describe(const HtmlToken& token);

// Whether `url`, read as a browser's URL parser reads an attribute's URL
// (surrounding spaces and control characters and every tab and line end
// taken out), has a scheme, and which (in lower case; empty for none).
std::string UrlScheme(std::string_view url);

}  // namespace pvx::test
