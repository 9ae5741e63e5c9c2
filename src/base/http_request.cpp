/*
 * Cuts the text of a request into views of the caller's own bytes, without copying any.
 * HeaderValue drives EachHeaderLine with a callback that splits and compares each line. The views
 * it returns last only as long as the bytes behind them.
 */
#include "base/http_request.h"

#include "base/text.h"

namespace pvx {

size_t HeadEnd(std::string_view bytes) {
  // A line end closes the head when another follows it with at most one CR between. In
  // "A\r\n\r\nB" the LF at 2 leads over the CR to the LF at 4, and the result is 5.
  for (size_t at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1)) {
    size_t next = at + 1;
    if (next < bytes.size() && bytes[next] == '\r') ++next;
    if (next < bytes.size() && bytes[next] == '\n') return next + 1;
  }
  return std::string_view::npos;
}

bool SplitRequestLine(std::string_view line, RequestLine& out) {
  const size_t space1 = line.find(' ');
  if (space1 == std::string_view::npos) return false;
  const size_t space2 = line.find(' ', space1 + 1);
  if (space2 == std::string_view::npos) return false;
  out.method = line.substr(0, space1);
  out.target = line.substr(space1 + 1, space2 - space1 - 1);
  out.version = line.substr(space2 + 1);
  return true;
}

bool SplitHeaderLine(std::string_view line, HeaderLine& out) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  out.name = line.substr(0, colon);
  out.value = line.substr(colon + 1);
  return true;
}

std::string_view HeaderValue(std::string_view bytes, std::string_view name, HeaderPick pick, bool* found) {
  std::string_view value;
  bool any = false;
  EachHeaderLine(bytes, [&](std::string_view line) {
    HeaderLine header;
    if (!SplitHeaderLine(line, header) || !SameInAnyCase(header.name, name)) return true;
    value = header.value;
    any = true;
    // True walks on, so with kLast a later match overwrites the value; kFirst stops at its first
    // match.
    return pick == HeaderPick::kLast;
  });
  if (found != nullptr) *found = any;
  return value;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace pvx
