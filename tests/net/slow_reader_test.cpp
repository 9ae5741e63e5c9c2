// The real program on loopback, read by a visitor whose receive window is
// small and who waits before reading: a chat page of several megabytes
// arrives whole, its Content-Length matching the body.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "support/live_server.h"

namespace pvx::test {
namespace {

using namespace std::chrono_literals;

TEST(SlowReader, GetsAChatPageOfSeveralMegabytesWhole) {
  // Messages of 40000 characters: no cut to the usual length; a hundred of
  // them at once, past the rules for visitors' messages, which are off.
  LiveServer server({"MaxMessages=100", "MaxMessageLength=0", "MaxMessagesPerMinute=0", "MaxMessagesPerMinutePerAddress=0", "MinSecondsBetweenMessages=0"});
  const int port = server.port();
  const std::string poster = UniqueIdIn(BodyOf(Exchange(port, FormPostRequest("/USERLOGIN.X", "UserName=Poster"))));
  ASSERT_FALSE(poster.empty());
  Exchange(port, FormPostRequest("/Forum.X", "Message=X0000&UniqueID=" + poster));
  std::string words;
  while (words.size() < 40000) words += "long+words+";
  for (int n = 0; n < 100; ++n) {
    Exchange(port, FormPostRequest("/Forum.X", "UniqueID=" + poster + "&Message=" + words + std::to_string(n) +
                                            "&PRIVATELIST="));
  }
  // A visitor who enters now is shown the whole history.
  const std::string reader = UniqueIdIn(BodyOf(Exchange(port, FormPostRequest("/USERLOGIN.X", "UserName=Reader"))));
  ASSERT_FALSE(reader.empty());
  const std::string reply =
      ReadSlowly(port, FormPostRequest("/Forum.X", "Message=X0000&UniqueID=" + reader), 1500ms).bytes;
  const std::string body = BodyOf(reply);
  const size_t at = reply.find("Content-Length: ");
  ASSERT_NE(at, std::string::npos) << reply.substr(0, 300);
  const size_t length = std::stoul(reply.substr(at + 16));
  EXPECT_GT(length, size_t(4000000)) << "the page is too small to show the fault";
  EXPECT_EQ(body.size(), length) << "the page was cut";
  EXPECT_NE(body.find("long words 0</TD>"), std::string::npos) << "the oldest message is missing";
  EXPECT_EQ(body.substr(body.size() - std::min<size_t>(body.size(), 8)), "</html>\n");
}

}  // namespace
}  // namespace pvx::test
