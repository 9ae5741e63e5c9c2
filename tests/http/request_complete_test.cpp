// The text of a request over the pool: when it counts as complete and is
// dispatched, when its peer has sent all of it, and the room it may take.
#include "http/request_complete.h"

#include <gtest/gtest.h>

#include "core/limits.h"
#include "support/fakes.h"

namespace pvx {
namespace {

using test::TestServer;

struct CompletenessCase {
  const char* why;
  // Each piece is one arrival, so where the text is cut decides how much the server has seen at
  // each call.
  std::vector<std::string> pieces;  // arrivals, in order
  // The state expected after the last piece; what happens between pieces is not checked here.
  bool dispatched;
};

class Completeness : public ::testing::TestWithParam<CompletenessCase> {};

TEST_P(Completeness, DispatchesOnlyCompleteRequests) {
  TestServer t;
  t.Connect(3);
  for (const std::string& piece : GetParam().pieces) {
    // Assigning incoming replaces what was there, so OnDataArrival has to run before the next
    // piece is set.
    t.sockets.elements[3].incoming = piece;
    OnDataArrival(t.st, 3, t.http);
  }
  // Either sign counts as a dispatch: the flag is set, or something was sent to the socket. A case
  // therefore passes whether or not the flag is still set once an answer has gone out.
  EXPECT_EQ(t.st.SocketDispatched[3] || t.sockets.elements[3].sends > 0, GetParam().dispatched)
      << GetParam().why;
}

// The body sizes are picked to tell the rules apart. A length of 12345 cut to four digits would be
// 1234, and the 1300 characters sent would then complete the request; read in full, it waits.
// 1234567 is read as 12345, which two characters do not reach. In the split case the last piece,
// "\nab", brings both the end of the blank line and the whole body.
INSTANTIATE_TEST_SUITE_P(
    Requests, Completeness,
    ::testing::Values(
        CompletenessCase{"three characters are never enough", {"GET"}, false},
        CompletenessCase{"a GET waits for its request line", {"GET /palaverix/"}, false},
        CompletenessCase{"a GET goes once its line end is in", {"GET /palaverix/ HTTP/1.0\r\n"}, true},
        CompletenessCase{"a GET needs no blank line", {"GET / HTTP/1.0\n"}, true},
        CompletenessCase{"lower-case get is another method", {"get / HTTP/1.0\r\n\r\n"}, false},
        CompletenessCase{"a POST without Content-Length never goes",
                         {"POST /FORUM.X HTTP/1.0\r\n\r\nabc"}, false},
        CompletenessCase{"Content-Length 0 never goes",
                         {"POST /FORUM.X HTTP/1.0\r\nContent-Length: 0\r\n\r\n"}, false},
        CompletenessCase{"a body short of its last character waits",
                         {"POST /X HTTP/1.0\r\nContent-Length: 4\r\n\r\nabc"}, false},
        CompletenessCase{"its last character completes it",
                         {"POST /X HTTP/1.0\r\nContent-Length: 4\r\n\r\nabc", "d"}, true},
        CompletenessCase{"the header is found in any letter case",
                         {"POST /X HTTP/1.0\r\ncOnTeNt-LeNgTh: 2\r\n\r\nab"}, true},
        CompletenessCase{"only five characters of the value are read",
                         {"POST /X HTTP/1.0\r\nContent-Length: 1234567\r\n\r\nab"}, false},
        CompletenessCase{"all five digits count, not four",
                         {"POST /X HTTP/1.0\r\nContent-Length: 12345\r\n\r\n" + std::string(1300, 'a')},
                         false},
        CompletenessCase{"a header split across arrivals is found",
                         {"POST /X HTTP/1.0\r\nConte", "nt-Len", "gth: 2\r", "\n\r", "\nab"}, true}));

// Whether the peer is known to have sent all of its request, so that its
// connection may be closed without draining what it might still send.
struct WholeCase {
  const char* why;
  std::vector<std::string> pieces;
  // Stricter than being dispatched: a GET is dispatched at its first line but is whole only after
  // its blank line.
  bool whole;
};

class Whole : public ::testing::TestWithParam<WholeCase> {};

TEST_P(Whole, MarksOnlyRequestsTheirPeerHasFinished) {
  TestServer t;
  t.Connect(3);
  for (const std::string& piece : GetParam().pieces) {
    t.sockets.elements[3].incoming = piece;
    OnDataArrival(t.st, 3, t.http);
  }
  // The mark is read from the socket, not from the server's state, where SocketDispatched is kept.
  EXPECT_EQ(t.sockets.elements[3].whole, GetParam().whole) << GetParam().why;
}

// Dispatch and wholeness part where the length has more than five digits. 2000000 is read as 20000
// for dispatch, so 20000 characters start it while 1980000 are still due. With 200000 the first
// arrival dispatches too, and the next 180000 make up the full length, so arrivals must still be
// counted after dispatch. The split GET needs the same, as its blank line comes after the
// dispatch.
INSTANTIATE_TEST_SUITE_P(
    Requests, Whole,
    ::testing::Values(
        WholeCase{"a GET with its blank line", {"GET /palaverix/ HTTP/1.0\r\nHost: a\r\n\r\n"}, true},
        WholeCase{"a GET ended by bare line feeds", {"GET / HTTP/1.0\nHost: a\n\n"}, true},
        WholeCase{"a GET dispatched at its first line may still be sending",
                  {"GET /palaverix/ HTTP/1.0\r\nHost: a\r\n"}, false},
        WholeCase{"the rest of its header arriving later finishes it",
                  {"GET /palaverix/ HTTP/1.0\r\n", "Host: a\r", "\n\r\n"}, true},
        WholeCase{"a POST with all of its body",
                  {"POST /FORUM.X HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc"}, true},
        WholeCase{"dispatched on five digits of a longer length, the body is still coming",
                  {"POST /X HTTP/1.0\r\nContent-Length: 2000000\r\n\r\n" + std::string(20000, 'a')}, false},
        WholeCase{"... until the last of it has come",
                  {"POST /X HTTP/1.0\r\nContent-Length: 200000\r\n\r\n" + std::string(20000, 'a'),
                   std::string(180000, 'a')},
                   true},
        WholeCase{"a length that is not a plain number never finishes a request",
                  {"POST /X HTTP/1.0\r\nContent-Length: 3x\r\n\r\nabc"}, false}));

TEST(RequestText, ARequestSentAByteAtATimeIsDispatchedOnceComplete) {
  TestServer t;
  t.Connect(2);
  const std::string request = "POST /NOWHERE HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc";
  for (size_t i = 0; i < request.size(); ++i) {
    // Checked before each byte goes in, so the last pass proves that the request one character
    // short is still waiting.
    EXPECT_FALSE(t.st.SocketDispatched[2]) << "after " << i << " characters";
    t.sockets.elements[2].incoming = request.substr(i, 1);
    OnDataArrival(t.st, 2, t.http);
  }
  EXPECT_TRUE(t.st.SocketDispatched[2]);
}

TEST(RequestText, DataAfterDispatchIsIgnored) {
  TestServer t;
  t.Connect(2);
  t.sockets.elements[2].incoming = "POST /NOWHERE HTTP/1.0\r\nContent-Length: 2\r\n\r\nab";
  OnDataArrival(t.st, 2, t.http);
  ASSERT_TRUE(t.st.SocketDispatched[2]);
  // Copied after the dispatch, so the comparison below shows only what the later arrival changed.
  const std::string before = t.st.SocketBuffer[2];
  t.sockets.elements[2].incoming = "more";
  OnDataArrival(t.st, 2, t.http);
  EXPECT_EQ(t.st.SocketBuffer[2], before);
}

TEST(RequestText, OversizedRequestClosesItsConnection) {
  TestServer t;
  t.Connect(2);
  // The declared 99999 is more than the limit, so the request is still incomplete when the second
  // arrival takes the text past it: 43 characters of header plus kMaxRequestBytes.
  t.sockets.elements[2].incoming = "POST /X HTTP/1.0\r\nContent-Length: 99999\r\n\r\n";
  OnDataArrival(t.st, 2, t.http);
  t.sockets.elements[2].incoming = std::string(kMaxRequestBytes, 'a');
  OnDataArrival(t.st, 2, t.http);
  EXPECT_EQ(t.sockets.elements[2].state, kClosed);
  EXPECT_TRUE(t.st.SocketBuffer[2].empty());
}

// Each text arrives in one piece longer than the limit, so size alone does not refuse a request;
// what counts is whether it is complete within the limit. In the last case the four-character body
// ends at character 43, and the z's after it do no harm.
TEST(RequestText, ARequestMustBeCompleteWithinSixtyFourKiB) {
  struct Case {
    const char* why;
    std::string text;
    bool dispatched;
  } cases[] = {
      {"a GET is complete at its first line, whatever follows",
       "GET /palaverix/ HTTP/1.0\r\nX-Long: " + std::string(100000, 'h') + "\r\n\r\n", true},
      {"a header block that does not end within 64 KiB",
       "POST /USERLOGIN.X HTTP/1.0\r\nUser-Agent: " + std::string(kMaxRequestBytes, 'u') +
           "\r\nContent-Length: 4\r\n\r\nabcd", false},
      {"a body complete within 64 KiB, more sent after it",
       "POST /X HTTP/1.0\r\nContent-Length: 4\r\n\r\nabcd" + std::string(kMaxRequestBytes, 'z'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TestServer t;
    t.Connect(2);
    t.sockets.elements[2].incoming = c.text;
    OnDataArrival(t.st, 2, t.http);
    EXPECT_EQ(t.st.SocketDispatched[2] || t.sockets.elements[2].sends > 0, c.dispatched);
    // A request that can no longer become complete must lose its connection, or it would hold the
    // socket while waiting.
    if (!c.dispatched) {
      EXPECT_EQ(t.sockets.elements[2].state, kClosed);
    }
    // Holds for the dispatched cases too: the surplus they sent must not stay in the buffer.
    EXPECT_LE(t.st.SocketBuffer[2].size(), kMaxRequestBytes);
  }
}

}  // namespace
}  // namespace pvx
