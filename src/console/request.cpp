/*
 * Reads a console request out of the bytes received so far and offers helpers for its cookies,
 * form fields and HTML output. The reader keeps no state of its own: it is handed the whole of the
 * bytes again each time more arrive, and answers that it needs more, that the request is complete,
 * or why it is refused. It checks the request line, then the header lines, then whether the body
 * has arrived, and fills the caller's request only when all of that holds. The helpers work on the
 * finished pieces as plain text.
 */
#include "console/request.h"

#include <algorithm>

#include "base/http_request.h"
#include "base/text.h"
#include "net/remote_host.h"

namespace pvx {

namespace {

// Bounds the method's length; a longer word makes the request line unreadable.
constexpr size_t kMaxMethod = 16;

// The request line: METHOD SP /target SP HTTP/x.y.
bool ReadRequestLine(std::string_view line, ConsoleRequest& out) {
  RequestLine words;
  if (!SplitRequestLine(TrimBlanks(line), words)) return false;
  const std::string_view method = words.method;
  if (method.empty() || method.size() > kMaxMethod) return false;
  if (!std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return false;
  const std::string_view target = words.target;
  // The target must be a path, so a full address beginning with a scheme is refused. Taking five
  // characters of a shorter version is harmless: substr stops at the end and the comparison fails.
  if (target.empty() || target.front() != '/' || words.version.substr(0, 5) != "HTTP/") return false;
  out.method = std::string(method);
  // A target of /operator/post?forum=2#x gives the path /operator/post and, below, the query
  // forum=2.
  out.path = std::string(target.substr(0, target.find_first_of("?#")));
  const size_t question = target.find('?');
  if (question != std::string_view::npos) {
    const std::string_view query = target.substr(question + 1);
    out.query = std::string(query.substr(0, query.find('#')));
  }
  return true;
}

// A Content-Length value: digits only, at most what a request may hold.
bool ReadLength(std::string_view value, size_t& length) {
  value = TrimBlanks(value);
  // At most nine digits, so the largest value is 999999999 and the sum below cannot overflow.
  if (value.empty() || value.size() > 9) return false;
  length = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return false;
    length = length * 10 + size_t(c - '0');
  }
  return true;
}

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = AsciiLowerChar(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Each position of the input is decoded once, so a%2Bb+c gives "a+b c": the plus that came from
// the escape is not turned into a space. An escape cut short, such as a final %4, is copied as it
// stands.
std::string FormDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out.push_back(char(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

// Meant to be called again with all the bytes so far until it gives something other than
// kIncomplete. The caller's request stays untouched unless the answer is kComplete.
RequestRead ReadConsoleRequest(std::string_view bytes, ConsoleRequest& out) {
  const size_t firstLine = bytes.find('\n');
  if (firstLine != std::string_view::npos) {
    // The first line is judged as soon as it has arrived, into a throwaway request, so something
    // that is not HTTP is refused without waiting for the rest of its head.
    ConsoleRequest line;
    if (!ReadRequestLine(bytes.substr(0, firstLine), line)) return RequestRead::kBad;
  }
  const size_t headEnd = HeadEnd(bytes);
  if (headEnd == std::string_view::npos) {
    // A head that has not ended yet may still grow, but not beyond the limit for the whole
    // request.
    return bytes.size() > kMaxConsoleRequest ? RequestRead::kTooLarge : RequestRead::kIncomplete;
  }
  if (headEnd > kMaxConsoleRequest) return RequestRead::kTooLarge;
  ConsoleRequest request;
  if (!ReadRequestLine(bytes.substr(0, firstLine), request)) return RequestRead::kBad;
  bool haveLength = false;
  size_t length = 0;
  std::string_view proto;
  // Here kComplete means that no header has been refused yet; the lambda stores its reason in this
  // variable, and it is looked at after the walk.
  RequestRead refused = RequestRead::kComplete;
  EachHeaderLine(bytes.substr(0, headEnd), [&](std::string_view raw) {
    const std::string_view line = TrimBlanks(raw);
    if (line.empty()) return true;  // the blank line
    HeaderLine header;
    if (!SplitHeaderLine(line, header)) {
      refused = RequestRead::kBad;
      return false;
    }
    const std::string_view name = header.name;
    const std::string_view value = TrimBlanks(header.value);
    if (SameInAnyCase(name, "Content-Length")) {
      size_t given = 0;
      if (!ReadLength(value, given)) {
        // A length of ten digits or more that is otherwise a number is too large, not malformed:
        // 1234567890 gives kTooLarge, 12x gives kBad.
        refused = value.size() > 9 && value.find_first_not_of("0123456789") == std::string_view::npos
                      ? RequestRead::kTooLarge
                      : RequestRead::kBad;
        return false;
      }
      // The same length given twice is accepted. Two different ones leave the end of the body
      // undecided, so the request is refused.
      if (haveLength && given != length) {
        refused = RequestRead::kBad;
        return false;
      }
      haveLength = true;
      length = given;
    } else if (SameInAnyCase(name, "Transfer-Encoding")) {
      refused = RequestRead::kNoLength;
      return false;
    } else if (SameInAnyCase(name, "Cookie")) {
      // Several Cookie headers become one text in the form that CookieValue takes apart.
      if (!request.cookie.empty()) request.cookie.append("; ");
      request.cookie.append(value);
    } else if (SameInAnyCase(name, "X-Forwarded-Proto")) {
      // The last entry of a list counts: "http, https" gives "https". A later header of this name
      // replaces an earlier one.
      const size_t comma = value.rfind(',');
      proto = TrimBlanks(comma == std::string_view::npos ? value : value.substr(comma + 1));
    }
    return true;
  });
  if (refused != RequestRead::kComplete) return refused;
  // The head is known to be within the limit here, so the subtraction cannot wrap. A head of 60000
  // bytes leaves 5536 for the body.
  if (length > kMaxConsoleRequest - headEnd) return RequestRead::kTooLarge;
  // Bytes beyond the stated length do not hold the request up; they are left out of the body.
  if (bytes.size() < headEnd + length) return RequestRead::kIncomplete;
  request.forwardedProto = std::string(proto);
  request.forwardedFor = LastForwardedAddress(bytes.substr(0, headEnd));
  request.body = std::string(bytes.substr(headEnd, length));
  out = std::move(request);
  return RequestRead::kComplete;
}

std::string CookieValue(std::string_view cookieHeader, std::string_view name) {
  std::string_view rest = cookieHeader;
  while (!rest.empty()) {
    const size_t semicolon = rest.find(';');
    const std::string_view pair = TrimBlanks(rest.substr(0, semicolon));
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    // The pair is split at its first "=", so a value may contain more of them. A piece without any
    // is passed over.
    const size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    if (TrimBlanks(pair.substr(0, equals)) != name) continue;
    std::string_view value = TrimBlanks(pair.substr(equals + 1));
    // One pair of surrounding quotes is taken off. The length test keeps a value that is a single
    // quote from counting as both ends.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return {};
}

// The whole body is walked even after a match, so the last value stands: for X=0&X=1 the field X
// is 1, which the settings form's check boxes rely on. When the field is missing, the caller's
// value is left as it was.
bool FormValue(std::string_view body, std::string_view name, std::string& value) {
  // A body sent by hand may end in a line end.
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
  bool found = false;
  std::string_view rest = body;
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const size_t equals = pair.find('=');
    // Names are decoded before they are compared. A pair without "=" is taken whole as the name,
    // and its value is empty.
    if (FormDecode(pair.substr(0, equals)) != name) continue;
    value = equals == std::string_view::npos ? std::string() : FormDecode(pair.substr(equals + 1));
    found = true;
  }
  return found;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&quot;"); break;
      case '\'': out.append("&#39;"); break;
      case '\t':
      case '\n': out.push_back(c); break;
      // The cast matters where char is signed: the bytes of UTF-8 text above 127 would be negative
      // there, pass as less than 32 and turn into spaces.
      default: out.push_back((static_cast<unsigned char>(c) < 32 || c == 127) ? ' ' : c); break;
    }
  }
  return out;
}

}  // namespace pvx
