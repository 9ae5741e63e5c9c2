// The console's requests as they arrive on its own listener: one HTTP
// request per connection, read whole, and the pieces of it the console
// reads (cookies, form fields). Nothing here touches the state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pvx {

// The most a request may hold, head and body together; a longer one is
// answered "413" and its connection closed.
inline constexpr size_t kMaxConsoleRequest = size_t{64} * 1024;

// A request of the console, as its handler reads it.
struct ConsoleRequest {
  std::string method;          // "GET", "POST", ... as sent
  std::string path;            // the target, its query ("?...") cut off
  std::string query;           // the query, after its "?"
  std::string cookie;          // every Cookie header, joined by "; "
  std::string forwardedProto;  // the last X-Forwarded-Proto value, trimmed
  std::string forwardedFor;    // the last address of X-Forwarded-For, checked; empty for none
  std::string body;
  std::string peer;            // the connection's peer address
  bool fromTrustedProxy = false;  // the peer is one of OperatorTrustedProxy=
};

enum class RequestRead {
  kIncomplete,  // wait for more bytes
  kComplete,    // `out` holds the request (without peer and proxy flag)
  kBad,         // no HTTP request: answer 400 and close
  kTooLarge,    // over kMaxConsoleRequest: answer 413 and close
  kNoLength,    // a body of no stated length (chunked): answer 411 and close
};

// Reads the bytes that arrived so far on a console connection. Line ends
// may be CR LF or LF alone; a request without Content-Length has no body.
RequestRead ReadConsoleRequest(std::string_view bytes, ConsoleRequest& out);

// The value of cookie `name` in a Cookie header ("a=1; b=2"); empty when
// it is not there. A name given twice: the first one (browsers send the
// cookie of the longest path first).
std::string CookieValue(std::string_view cookieHeader, std::string_view name);

// The value of field `name` of an application/x-www-form-urlencoded body,
// decoded ("+" a space, "%XX" its byte; a malformed escape stands as it
// is); the last one when the field is given more than once. False when
// the body has no such field.
bool FormValue(std::string_view body, std::string_view name, std::string& value);

// `text` for HTML, in an element or a double-quoted attribute: "&", "<",
// ">", '"' and "'" as character references, control characters but tab
// and line feed as spaces.
std::string HtmlEscape(std::string_view text);

}  // namespace pvx
