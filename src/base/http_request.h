// Reading an HTTP/1.0 request as its bytes arrive: where its head ends,
// its request line and its header lines. Plain text work on what arrived
// so far: it keeps nothing, knows no connection and judges no more than
// the shape of a line; each side of the server reads the pieces it needs
// and holds them to its own rules.
#pragma once

#include <cstddef>
#include <string_view>

namespace pvx {

// Just past the head's blank line (lines may end in CR LF or in LF
// alone); npos while the head is still open.
size_t HeadEnd(std::string_view bytes);

// The request line's words: the method before its first space, the
// target up to the next space, the version the rest of the line.
struct RequestLine {
  std::string_view method;
  std::string_view target;
  std::string_view version;
};
// Splits `line` (without its line end); false when it has no two spaces.
// Given a whole request, its target runs to the next space wherever that
// stands, as the visitors' side reads it.
bool SplitRequestLine(std::string_view line, RequestLine& out);

// Calls visit(line) for each header line of `bytes`, the request line
// left out, each without its line end (LF and the CRs before it), up to
// and with the head's blank line; while the head is open, for each line
// whose end has arrived (a line still arriving, and a body, are no part
// of the head). Stops when visit returns false.
template <typename Visit>
void EachHeaderLine(std::string_view bytes, Visit visit) {
  const size_t headEnd = HeadEnd(bytes);
  if (headEnd != std::string_view::npos) bytes = bytes.substr(0, headEnd);
  for (size_t from = bytes.find('\n'); from != std::string_view::npos;) {
    const size_t start = from + 1;
    const size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) return;
    std::string_view line = bytes.substr(start, end - start);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!visit(line)) return;
    from = end;
  }
}

// A header line split at its first colon: the name as it stands before
// it, the value as it stands after it. False for a line without a colon,
// or with nothing before it.
struct HeaderLine {
  std::string_view name;
  std::string_view value;
};
bool SplitHeaderLine(std::string_view line, HeaderLine& out);

// The value of header `name` (its letters in any case), the first or the
// last line that carries it; `found` tells whether one did.
enum class HeaderPick { kFirst, kLast };
std::string_view HeaderValue(std::string_view bytes, std::string_view name, HeaderPick pick, bool* found = nullptr);

// `text` without the spaces and tabs before it, nor the spaces, tabs and
// CRs after it.
std::string_view TrimBlanks(std::string_view text);

}  // namespace pvx
