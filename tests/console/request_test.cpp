// Reading the console's requests, cookies and form fields.
#include "console/request.h"

#include <gtest/gtest.h>

#include <string>

namespace pvx {
namespace {

// ReadConsoleRequest gets all bytes received so far and gives one verdict: wait for more, accept,
// or refuse as malformed, too large or without a usable length. Each row fixes which verdict wins
// for its bytes.
TEST(ConsoleRequestRead, TellsCompleteFromIncompleteFromRefused) {
  // At kMaxConsoleRequest bytes the filler alone uses up the limit, so a head holding it is over
  // whatever the constant is, with or without its closing blank line.
  const std::string big(kMaxConsoleRequest, 'x');
  struct Case {
    std::string bytes;
    RequestRead expected;
    const char* why;
  };
  // Content-Length decides when a body is whole: "password" is 8 bytes, so a length of 10 still
  // waits and 8 completes. An excessive length is refused on the number alone, before a body byte
  // arrives. "hello" is refused at its line end, without waiting for a blank line, while the
  // unfinished "GET /oper" may still become valid.
  const Case cases[] = {
      {"GET /operator/ HTTP/1.1\r\nHost: x\r\n\r\n", RequestRead::kComplete, "a GET"},
      {"GET /operator/ HTTP/1.0\n\n", RequestRead::kComplete, "line feeds alone"},
      {"GET /operator/ HTTP/1.1\r\nHost: x\r\n", RequestRead::kIncomplete, "the head still arriving"},
      {"GET /oper", RequestRead::kIncomplete, "the request line still arriving"},
      {"POST /operator/signin HTTP/1.1\r\nContent-Length: 10\r\n\r\npassword", RequestRead::kIncomplete,
       "the body still arriving"},
      {"POST /operator/signin HTTP/1.1\r\nContent-Length: 8\r\n\r\npassword", RequestRead::kComplete,
       "the whole body"},
      {"POST /operator/signin HTTP/1.1\r\n\r\n", RequestRead::kComplete, "no length: no body"},
      {"hello\r\n", RequestRead::kBad, "no request line"},
      {"GET operator HTTP/1.1\r\n\r\n", RequestRead::kBad, "a target that is no path"},
      {"get /operator/ HTTP/1.1\r\n\r\n", RequestRead::kBad, "a method in small letters"},
      {"GET /operator/ HTTP/1.1\r\nno colon\r\n\r\n", RequestRead::kBad, "a header line without a colon"},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", RequestRead::kBad, "a negative length"},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", RequestRead::kBad,
       "two lengths that differ"},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", RequestRead::kTooLarge,
       "a length beyond any number"},
      {"POST / HTTP/1.1\r\nContent-Length: 65536\r\n\r\n", RequestRead::kTooLarge, "a body over the limit"},
      {"GET / HTTP/1.1\r\nX: " + big + "\r\n\r\n", RequestRead::kTooLarge, "a head over the limit"},
      {"GET / HTTP/1.1\r\nX: " + big, RequestRead::kTooLarge, "an endless head"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", RequestRead::kNoLength,
       "a chunked body"},
  };
  for (const Case& c : cases) {
    ConsoleRequest request;
    EXPECT_EQ(ReadConsoleRequest(c.bytes, request), c.expected) << c.why;
  }
}

// Header names match in either case. Repeated Cookie lines are joined with "; ", whereas the last
// X-Forwarded-Proto replaces the earlier one and loses its surrounding spaces.
TEST(ConsoleRequestRead, TakesTheHeadersTheConsoleReads) {
  const std::string bytes =
      "POST /operator/forums/add?x=1 HTTP/1.1\r\n"
      "cookie: a=1\r\n"
      "X-Forwarded-For: 203.0.113.9, 10.0.0.1\r\n"
      "Cookie: pvx_session=abc\r\n"
      "x-forwarded-proto: http\r\n"
      "X-Forwarded-Proto:  https \r\n"
      "Content-Length: 9\r\n\r\n"
      "name=Chesstrailing";
  ConsoleRequest r;
  ASSERT_EQ(ReadConsoleRequest(bytes, r), RequestRead::kComplete);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/operator/forums/add");
  EXPECT_EQ(r.query, "x=1");
  EXPECT_EQ(r.cookie, "a=1; pvx_session=abc");
  EXPECT_EQ(r.forwardedProto, "https");
  EXPECT_EQ(r.forwardedFor, "10.0.0.1");  // the one the proxy added
  // Content-Length is 9, and "name=Ches" is 9 bytes; the "strailing" after it stays out of the
  // body.
  EXPECT_EQ(r.body, "name=Ches");
  EXPECT_FALSE(r.fromTrustedProxy);  // the listener says so, not the request
}

// The whole cookie name must match, so neither a longer prefix nor a longer suffix counts. The
// first of two equal names wins, and quotes around a value are removed.
TEST(ConsoleCookies, FindsTheNamedCookieOnly) {
  struct Case {
    const char* header;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"pvx_session=abc", "pvx_session", "abc"},
      {"a=1; pvx_session=abc; b=2", "pvx_session", "abc"},
      {"xpvx_session=evil; pvx_session=abc", "pvx_session", "abc"},
      {"pvx_session_old=evil", "pvx_session", ""},
      {"pvx_session=\"abc\"", "pvx_session", "abc"},
      {"pvx_session=first; pvx_session=second", "pvx_session", "first"},
      {";;; =; pvx_session", "pvx_session", ""},
      {"", "pvx_session", ""},
  };
  // A missing cookie and one without a value both give an empty string, so a caller can't tell
  // them apart.
  for (const Case& c : cases) EXPECT_EQ(CookieValue(c.header, c.name), c.expected) << c.header;
}

// Fields are split before they are decoded: a%26b%3Dc stays one value, "a&b=c". Names are decoded
// too, so na%6De is found as "name", and broken escapes stay as written. Unlike cookies, the last
// of two equal fields wins.
TEST(ConsoleForms, ReadsWholeFieldNamesDecoded) {
  struct Case {
    const char* body;
    const char* name;
    bool found;
    const char* expected;
  };
  const Case cases[] = {
      {"name=Chess+Club", "name", true, "Chess Club"},
      {"forumname=x&name=y", "name", true, "y"},
      {"xname=evil", "name", false, ""},
      {"name=a%26b%3Dc", "name", true, "a&b=c"},
      {"name=%zz%4", "name", true, "%zz%4"},
      {"na%6De=z", "name", true, "z"},
      {"SHUTDOWN=0&SHUTDOWN=1", "SHUTDOWN", true, "1"},
      {"name", "name", true, ""},
      {"name=x\r\n", "name", true, "x"},
      {"", "name", false, ""},
  };
  for (const Case& c : cases) {
    std::string value;
    EXPECT_EQ(FormValue(c.body, c.name, value), c.found) << c.body;
    // For a field that isn't found only the return value is checked; what the output string then
    // holds is left open.
    if (c.found) {
      EXPECT_EQ(value, c.expected) << c.body;
    }
  }
}

TEST(ConsoleHtml, EscapesWhatCouldMakeMarkup) {
  EXPECT_EQ(HtmlEscape("<a href=\"x\">O'Neil & co</a>"),
            "&lt;a href=&quot;x&quot;&gt;O&#39;Neil &amp; co&lt;/a&gt;");
  // The explicit length of 4 carries the text past its embedded NUL. NUL and escape each become a
  // space, giving "a b " with its trailing space.
  EXPECT_EQ(HtmlEscape(std::string("a\0b\x1b", 4)), "a b ");
}

}  // namespace
}  // namespace pvx
