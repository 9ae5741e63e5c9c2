// Request dispatch, the GET pages and the response format.
#include "http/dispatch.h"

#include <gtest/gtest.h>

#include "http/get_pages.h"
#include "net/pool.h"
#include "core/initialize.h"
#include "base/text.h"
#include "support/fakes.h"

namespace pvx {
namespace {

using test::TestServer;

// Feeds `request` to socket 1 as one arrival.
void Arrive(TestServer& t, const std::string& request, int index = 1) {
  // The order matters: the socket is connected and its bytes are in place before the arrival is
  // signalled. The request is handled within that call, so a test can look at what was sent as
  // soon as Arrive returns.
  t.Connect(index);
  t.sockets.elements[size_t(index)].incoming = request;
  OnDataArrival(t.st, index, t.http);
}

// The link has no host because these tests configure no server address; with one set it becomes a
// full address, as PointerNamesTheConfiguredAddress shows.
const std::string kPointer =
    "Please use the <A HREF=\"/Palaverix/\">Palaverix Forum Selection form.</A>\r\n";

struct GetCase {
  const char* why;
  std::string request;
  std::string page;  // "LOGIN" stands for the login page
};

class GetPages : public ::testing::TestWithParam<GetCase> {};

TEST_P(GetPages, AnswersByPath) {
  TestServer t;
  t.st.LoginPage = "<login>";
  Arrive(t, GetParam().request);
  const std::string expected = GetParam().page == "LOGIN" ? t.st.LoginPage : GetParam().page;
  EXPECT_EQ(t.sockets.SentPage(1), expected) << GetParam().why;
}

// The path is compared whole, up to the space after it: letter case is ignored, but a missing
// slash or an added query makes it another path, which gets the pointer.
INSTANTIATE_TEST_SUITE_P(
    Paths, GetPages,
    ::testing::Values(
        GetCase{"the login page", "GET /palaverix/ HTTP/1.1\r\n\r\n", "LOGIN"},
        GetCase{"in any letter case", "GET /PaLaVeRiX/ HTTP/1.0\r\n", "LOGIN"},
        GetCase{"without the final slash: the pointer", "GET /PALAVERIX HTTP/1.0\r\n", kPointer},
        GetCase{"a query part matches nothing", "GET /palaverix/?a=1 HTTP/1.0\r\n", kPointer},
        GetCase{"the root", "GET / HTTP/1.0\r\n", kPointer},
        GetCase{"no space after the path: an empty page", "GET /palaverix/\r\n", ""}));

TEST(GetPages, PointerNamesTheConfiguredAddress) {
  TestServer t;
  t.st.live.LocalServer = "chat.example.org";
  t.st.live.PortNumber = " 8001 ";
  // The port is set with spaces around it and must appear without them. ProcessGetRequest is
  // called directly, so the result is the page alone, with no response header before it.
  EXPECT_EQ(ProcessGetRequest(t.st, "GET / HTTP/1.0"),
            "Please use the <A HREF=\"http://chat.example.org:8001/Palaverix/\">"
            "Palaverix Forum Selection form.</A>\r\n");
}

TEST(GetPages, BeepsOnlyWhenAsked) {
  TestServer t;
  ProcessGetRequest(t.st, "GET /palaverix/ HTTP/1.0");
  EXPECT_EQ(t.host.beeps, 0);
  t.st.live.Beeper = CheckState::kChecked;
  ProcessGetRequest(t.st, "GET /palaverix/ HTTP/1.0");
  EXPECT_EQ(t.host.beeps, 1);
}

// Figures that an update has yet to work out show as X, while the times, the refusals and the
// forum table are filled in at once.
TEST(GetPages, StatisticsPageBeforeAnyUpdate) {
  TestServer t;
  t.st.live.ForumsList = {"Main Forum", "Lounge"};
  // Index 1 is the second forum of the list, so the 3 and 5 must appear in the Lounge's row. The
  // Main Forum's cells are never set here and show as 0.
  t.st.ForumStatus[1][kParticipants] = "3";
  t.st.ForumStatus[1][kPeakParticipants] = "5";
  t.st.ServerStartTime = {2026, 12, 20, 9, 5, 7};
  const std::string page = ProcessGetRequest(t.st, "GET /stats/ HTTP/1.0");
  const std::string expected =
      "<HTML><HEAD><TITLE>Chat Server Statistics</TITLE></HEAD><BODY><HR><H1>Chat Server "
      "Statistics</H1><HR>\r\n<TABLE BORDER=1><CAPTION ALIGN=CENTER>Palaverix Server "
      "v.1.8.9</CAPTION><TR><TD>Server Started</TD><TD>Sun Dec 20, 2026 - 09:05:07</TD></TR>"
      "<TR><TD>Current Time</TD><TD>Sun Dec 20, 2026 - 10:00:00</TD></TR>"
      "<TR><TD>Total Server Hits</TD><TD>X</TD></TR>"
      "<TR><TD>Connections per Hour</TD><TD>X</TD></TR>"
      "<TR><TD>Avg. Response Time</TD><TD>X seconds</TD></TR>"
      "<TR><TD>Total Data Transmitted</TD><TD>X MB</TD></TR>"
      "<TR><TD>Avg. Bandwidth Usage</TD><TD>X Kb/s</TD></TR>"
      "<TR><TD>Current Bandwidth Usage</TD><TD>X Kb/s</TD></TR>"
      "<TR><TD>Peak Bandwidth Usage</TD><TD>X Kb/s</TD></TR>"
      "<TR><TD>Total Visitors</TD><TD>X</TD></TR>"
      "<TR><TD>Avg. Visitor Stay</TD><TD>X seconds</TD></TR>"
      "<TR><TD>Current Visitors</TD><TD>X</TD></TR>"
      "<TR><TD>Peak Visitors</TD><TD>X</TD></TR>"
      "<TR><TD>Messages Refused</TD><TD>0 (too fast 0, repeats 0, words 0, links 0, too long 0)</TD></TR></TABLE>"
      "<BR><HR><BR><CENTER><H1>Forum Statistics</H1></CENTER><TABLE BORDER=1><TR><TD "
      "ALIGN=CENTER>Forum Name</TD><TD ALIGN=CENTER>Current Users</TD><TD ALIGN=CENTER>Peak "
      "Users</TD></TR><TR><TD>Main Forum</TD><TD>0</TD><TD>0</TD></TR>"
      "<TR><TD>Lounge</TD><TD>3</TD><TD>5</TD></TR></TABLE></BODY></HTML>";
  EXPECT_EQ(page, expected);
}

struct SilentCase {
  const char* why;
  std::string request;
};

class Unanswered : public ::testing::TestWithParam<SilentCase> {};

// Both halves matter: no byte is sent, and the socket is still connected afterwards, since
// dispatch itself does not close it.
TEST_P(Unanswered, GetsNoReplyAndStaysOpenForTheSweep) {
  TestServer t;
  Arrive(t, GetParam().request);
  EXPECT_EQ(t.sockets.elements[1].sends, 0) << GetParam().why;
  EXPECT_EQ(t.sockets.elements[1].state, kConnected) << GetParam().why;
}

// Each request brings the one body byte its Content-Length announces, so it is complete and the
// silence comes from dispatch, not from waiting for more data. Method names are matched in their
// exact case, unlike the paths of the GET pages.
INSTANTIATE_TEST_SUITE_P(
    Requests, Unanswered,
    ::testing::Values(
        SilentCase{"HEAD", "HEAD / HTTP/1.0\r\nContent-Length: 1\r\n\r\nx"},
        SilentCase{"lower-case get", "get / HTTP/1.0\r\nContent-Length: 1\r\n\r\nx"},
        SilentCase{"an unknown path", "POST /OTHER.X HTTP/1.0\r\nContent-Length: 1\r\n\r\nx"},
        SilentCase{"a query part", "POST /FORUM.X?a HTTP/1.0\r\nContent-Length: 1\r\n\r\nx"}));

TEST(Dispatch, RequestWithoutSpaceIsLoggedAndClosed) {
  TestServer t;
  // A tab follows "Content-Length:" because the request must hold no space anywhere, in its
  // headers either.
  Arrive(t, "GARBAGE-WITHOUT-SPACES\r\nContent-Length:\t1\r\n\r\nx");
  EXPECT_EQ(t.sockets.elements[1].state, kClosed);
  EXPECT_EQ(t.sockets.elements[1].sends, 0);
  // rfind with position 0 finds the text only at the very start, so nothing may be logged before
  // it.
  EXPECT_EQ(t.st.DebugStatus.rfind("Error in Process Request! Error Code Line# 3\r\n-----Error=", 0), 0u)
      << t.st.DebugStatus;
  EXPECT_NE(t.st.DebugStatus.find("\r\nCommand=\r\nHeader=HTTP/1.0 200 OK\r\n"), std::string::npos);
  EXPECT_NE(t.st.DebugStatus.find("-------------------\r\n"), std::string::npos);
}

// The connection closes at the first point where dispatch lets events run:
// its request is gone with it, so the handler stops there. It builds and
// counts no page, lets no more events run and leaves no diagnostic.
TEST(Dispatch, ConnectionClosedWhileEventsRanGetsNothing) {
  TestServer t;
  int yields = 0;
  t.host.onLetEventsRun = [&] {
    // Only the first yield closes the connection; later ones are merely counted, so that a handler
    // which went on shows as a count above 1.
    if (++yields == 1) KillConnection(t.st, 1);
  };
  Arrive(t, "GET /palaverix/ HTTP/1.0\r\n");
  EXPECT_EQ(t.sockets.elements[1].sends, 0);
  EXPECT_EQ(yields, 1) << "the handler went on to the filter's yield";
  EXPECT_EQ(t.st.TotalBytesSent, 0) << "a page was counted as sent";
  // The early stop must still give back the handler's mark on the socket.
  EXPECT_EQ(t.st.SocketHandlers[1], 0);
  EXPECT_EQ(t.st.DebugStatus, "");
}

// The first yield passes undisturbed, so the request gets as far as the filter before the tables
// are rebuilt under it. The login must then be dropped, or it would seat a visitor in a table that
// knows nothing of him.
TEST(Dispatch, RestartWhileTheFilterRanCreatesNoVisitor) {
  TestServer t;
  int yields = 0;
  t.host.onLetEventsRun = [&] {
    if (++yields == 2) InitializeServer(t.st);  // the filter's yield
  };
  Arrive(t, "POST /USERLOGIN.X HTTP/1.0\r\nContent-Length: 12\r\n\r\nUserName=Ann");
  // Shows that the restart did happen within the request.
  EXPECT_GE(yields, 2);
  EXPECT_TRUE(t.st.UserTable.at(kUniqueId, 1).empty());
  EXPECT_EQ(t.st.TotalVisitors, 0);
  EXPECT_EQ(t.sockets.elements[1].sends, 0);
}

TEST(Dispatch, RestartWhileEventsRanLeavesTheRebuiltTablesAlone) {
  TestServer t;
  t.host.onLetEventsRun = [&] {
    t.host.onLetEventsRun = nullptr;
    InitializeServer(t.st);
  };
  Arrive(t, "GET /palaverix/ HTTP/1.0\r\n");
  EXPECT_EQ(t.sockets.elements[1].sends, 0);
  // Looked up in the table as the restart rebuilt it: the interrupted handler must leave no trace
  // there on its way out.
  EXPECT_EQ(t.st.SocketHandlers[1], 0);
}

// Where a request came from is read once, when it is dispatched: what the
// handlers keep of the visitor's address is that one, however the socket
// reads after events ran (a connection gone reads as no peer).
TEST(Dispatch, TheVisitorsAddressIsTheOneReadAtDispatch) {
  test::Browsers b;
  b.st.live.ForumsList = {"Main Forum"};
  b.st.live.ShowHostName = CheckState::kChecked;
  // Post moves b.next on to the socket it uses. The address is therefore set on b.next + 1
  // beforehand, while the hook, which runs during the post, reads b.next and reaches the same
  // socket. From the first yield on, that socket reads as having no peer.
  const auto post = [&](const std::string& path, const std::string& body) {
    b.sockets.elements[size_t(b.next + 1)].remote = "10.0.0.7";
    b.host.onLetEventsRun = [&] { b.sockets.elements[size_t(b.next)].remote = ""; };
    const std::string page = b.Post(path, body);
    b.host.onLetEventsRun = nullptr;
    return page;
  };
  // The login's page carries the visitor's unique id in a form field; the posts below need it to
  // be known as him.
  const std::string id =
      test::Browsers::Capture(post("/USERLOGIN.X", "UserName=Ann"), "UniqueID\" VALUE=\"(\\w{8})\"");
  ASSERT_EQ(id.size(), 8u);
  const int slot = b.st.UserTable.Find(id, b.st.UserSlotCount);
  EXPECT_EQ(b.st.UserTable.Address(slot), "10.0.0.7") << "the login's address";
  post("/FORUM.X", "Message=X0000&UniqueID=" + id);
  post("/FORUM.X", "UniqueID=" + id + "&Message=hello&PRIVATELIST=");
  const MessageTable& m = b.st.ForumMessages;
  // The count is kept as text, and it is also the index of the newest message, here in forum 0,
  // the only one in the list.
  const int newest = ReadInt(m.Count(0));
  ASSERT_EQ(m.at(kMessageText, newest, 0), "hello");
  // A handler that asked the socket again after the yield would have put an empty address here.
  EXPECT_NE(m.at(kSender, newest, 0).find("(10.0.0.7)"), std::string::npos)
      << "the sender's address beside his message: " << m.at(kSender, newest, 0);
  EXPECT_EQ(b.st.DebugStatus, "");
}

}  // namespace
}  // namespace pvx
