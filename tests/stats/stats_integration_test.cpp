// Against the running program: after logins and chat requests the
// statistics page shows figures that match what was done, and the
// transaction log has one line per forum request.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "support/live_server.h"

namespace pvx::test {
namespace {

std::string UniqueIdOf(const std::string& page) {
  std::smatch m;
  static const std::regex id("NAME=\"UniqueID\" VALUE=\"([0-9A-Za-z]{8})\"");
  return std::regex_search(page, m, id) ? m[1].str() : std::string();
}

std::string Figure(const std::string& stats, const std::string& row) {
  std::smatch m;
  const std::regex cell("<TR><TD>" + row + "</TD><TD>([^<]*)</TD></TR>");
  return std::regex_search(stats, m, cell) ? m[1].str() : "(missing)";
}

// At the real sweep period, which the others lower with TestSweepPeriodMs=:
// the first sweep comes 5 s after start-up, after the logins below.
TEST(StatisticsIntegration, FiguresFollowWhatVisitorsDid) {
  LiveServer server({"LogSettings=0", "Forum#001=Lounge"});
  const int port = server.port();
  const std::string alice = UniqueIdOf(BodyOf(HttpPost(port, "/USERLOGIN.X", "UserName=Alice")));
  const std::string bob = UniqueIdOf(BodyOf(HttpPost(port, "/USERLOGIN.X", "UserName=Bob")));
  ASSERT_EQ(alice.size(), 8u);
  ASSERT_EQ(bob.size(), 8u);
  // Alice enters the Lounge and posts twice; Bob stays on the forum-choice page.
  HttpPost(port, "/FORUM.X", "Message=X0001&UniqueID=" + alice);
  HttpPost(port, "/FORUM.X", "UniqueID=" + alice + "&Message=one&PRIVATELIST=");
  HttpPost(port, "/FORUM.X", "UniqueID=" + alice + "&Message=two&PRIVATELIST=");

  // The figures appear with the first sweep, five seconds after start-up.
  std::string stats;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stats = BodyOf(HttpGet(port, "/stats/"));
  } while (Figure(stats, "Current Visitors") != "1" && std::chrono::steady_clock::now() < deadline);

  EXPECT_EQ(Figure(stats, "Total Visitors"), "2");
  EXPECT_EQ(Figure(stats, "Current Visitors"), "1") << "only visitors inside a forum count";
  // The first update ran before its sweep recounted: both logins counted.
  EXPECT_EQ(Figure(stats, "Peak Visitors"), "2");
  EXPECT_GE(std::stoi(Figure(stats, "Total Server Hits")), 5);
  EXPECT_NE(stats.find("<TR><TD>Main Forum</TD><TD>0</TD><TD>0</TD></TR>"
                       "<TR><TD>Lounge</TD><TD>1</TD><TD>1</TD></TR>"),
            std::string::npos)
      << stats;

  std::ifstream log(server.dir() + "/PalaverixFull.LOG", std::ios::binary);
  const std::string lines((std::istreambuf_iterator<char>(log)), {});
  const std::regex line("\"[A-Z][a-z]{2} \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d\","
                        "\"127\\.0\\.0\\.1\",\"127\\.0\\.0\\.1\",\" 1\",\"Alice\"\r\n");
  const auto count = std::distance(std::sregex_iterator(lines.begin(), lines.end(), line),
                                   std::sregex_iterator());
  EXPECT_EQ(count, 3) << lines;
}

}  // namespace
}  // namespace pvx::test
