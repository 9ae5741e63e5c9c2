// Reading a request's head as it arrives: where the head ends, which lines
// are its headers, a header's value by its name in any case.
#include "base/http_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"

namespace pvx {
namespace {

// What HeadEnd returns while the blank line has not fully arrived; more bytes may still complete
// the head.
constexpr size_t kOpen = std::string_view::npos;

TEST(HttpHead, EndsAtTheFirstBlankLineOfEitherLineEnd) {
  struct Case {
    const char* bytes;
    size_t end;
    const char* why;
  };
  const Case cases[] = {
      {"GET / HTTP/1.0\r\nHost: a\r\n\r\nbody", 27, "CR LF"},
      {"GET / HTTP/1.0\nHost: a\n\nbody", 24, "LF alone"},
      {"GET / HTTP/1.0\nHost: a\n\r\nbody", 25, "a blank CR LF line after LF ones"},
      {"GET / HTTP/1.0\r\nHost: a\r\n\nbody", 26, "a bare LF after CR LF ones"},
      {"GET / HTTP/1.0\r\nHost: a\r\n", kOpen, "no blank line yet"},
      {"GET / HTTP/1.0\r\nHost: a\r\n\r", kOpen, "the blank line's LF still due"},
      {"GET / HTTP/1.0\r\n \r\n\r\n", 21, "a line of a space is no blank line"},
      {"", kOpen, "nothing"},
  };
  for (const Case& c : cases) EXPECT_EQ(HeadEnd(c.bytes), c.end) << c.why;
}

// The blank line that closes the head is handed over too, as an empty string. A list that ends in
// "" therefore comes from a complete head, and one without it from a head still arriving.
TEST(HttpHead, TheHeaderLinesAreTheWholeLinesOfTheHeadOnly) {
  struct Case {
    const char* bytes;
    std::vector<std::string> lines;
    const char* why;
  };
  const Case cases[] = {
      {"POST / HTTP/1.0\r\nA: 1\r\nB:2\r\n\r\nC: 3\r\n", {"A: 1", "B:2", ""}, "the body's lines are none"},
      {"POST / HTTP/1.0\nA: 1\n\nC: 3\n", {"A: 1", ""}, "nor with LF alone"},
      {"GET / HTTP/1.0\r\nA: 1\r\nB: 2", {"A: 1"}, "a line still arriving is none"},
      {"GET / HTTP/1.0", {}, "the request line is none"},
      {"GET / HTTP/1.0\r\nA: 1\r\r\n\r\n", {"A: 1", ""}, "every CR before the LF goes"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> seen;
    EachHeaderLine(c.bytes, [&seen](std::string_view line) {
      // The line is a view, so its text is copied into a string to be kept.
      seen.emplace_back(line);
      return true;
    });
    EXPECT_EQ(seen, c.lines) << c.why;
  }
}

TEST(HttpHead, AHeadersValueByItsNameInAnyCase) {
  // "Cookie" also stands in the request's target, before a space and colon, and in the body, and
  // none of these may answer for the plain name. Values are compared with their blanks, as
  // HeaderValue does not trim: " a=1" keeps its leading space and "b=2 " its trailing one.
  const std::string head =
      "GET /Cookie: x HTTP/1.0\r\ncookie: a=1\r\nX-Other: 2\r\nCOOKIE:b=2 \r\nCookie : c=3\r\nnothing\r\n\r\n"
      "Cookie: d=4\r\n";
  struct Case {
    const char* name;
    HeaderPick pick;
    const char* value;
    bool found;
  };
  const Case cases[] = {
      {"Cookie", HeaderPick::kFirst, " a=1", true},
      {"Cookie", HeaderPick::kLast, "b=2 ", true},  // not "Cookie :", nor the body's line
      {"x-other", HeaderPick::kFirst, " 2", true},
      {"Cookie ", HeaderPick::kFirst, " c=3", true},
      {"nothing", HeaderPick::kFirst, "", false},
      {"Host", HeaderPick::kLast, "", false},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected answer, so a call that does not set it fails.
    bool found = !c.found;
    EXPECT_EQ(HeaderValue(head, c.name, c.pick, &found), c.value) << c.name;
    EXPECT_EQ(found, c.found) << c.name;
  }
}

TEST(HttpHead, TheRequestLineSplitsAtItsFirstTwoSpaces) {
  RequestLine line;
  ASSERT_TRUE(SplitRequestLine("POST /a?b=c d HTTP/1.0", line));
  EXPECT_EQ(line.method, "POST");
  EXPECT_EQ(line.target, "/a?b=c");
  EXPECT_EQ(line.version, "d HTTP/1.0");
  // Two spaces in a row are the first two, so the target between them is empty and the line is
  // still accepted. One space alone is refused.
  ASSERT_TRUE(SplitRequestLine("GET  HTTP/1.0", line));
  EXPECT_EQ(line.target, "");
  EXPECT_FALSE(SplitRequestLine("GET /", line));
  // A whole request with no second space on its first line: the target
  // runs on to the next one.
  ASSERT_TRUE(SplitRequestLine("POST /FORUM.X\r\nHost: a\r\n", line));
  // SplitRequestLine does not look for line ends, so a caller that wants the target kept to the
  // first line has to cut that line off first.
  EXPECT_EQ(line.target, "/FORUM.X\r\nHost:");
}

// Only A to Z and a to z may be folded. Ignoring the bit worth 32 in every byte would also make
// "@" (64) equal to "`" (96). The pair of different lengths is tried both ways round, so that
// neither text passes as the start of the other.
TEST(SameInAnyCase, FoldsTheLettersOfAsciiOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"Content-Length", "content-LENGTH", true},
      {"https", "HTTPS", true},
      {"", "", true},
      {"Cookie", "Cookies", false},
      {"Cookies", "Cookie", false},
      // 32 apart, as a letter's two cases are, but no letters.
      {"@", "`", false},
      {"[", "{", false},
      {"^", "~", false},
      {"\xc3\xa9", "\xc3\x89", false},  // é and É: not ASCII
  };
  for (const Case& c : cases) EXPECT_EQ(SameInAnyCase(c.a, c.b), c.same) << c.a << " " << c.b;
}

}  // namespace
}  // namespace pvx
