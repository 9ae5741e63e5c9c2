// /metrics: every line a declaration or a sample of a declared metric, its
// figures those of the Overview, no name or address in it, and who may
// read it. The Overview's figures right from the first second.
#include "console/metrics.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "chat/moderation.h"
#include "console/console.h"
#include "console/pages.h"
#include "core/initialize.h"
#include "support/console_answer.h"
#include "support/fakes.h"
#include "support/work_dir.h"

namespace pvx {
namespace {

// The samples of a text in the exposition format, by "name{labels}";
// every fault of the format is added to `faults`.
std::map<std::string, double> ParseMetrics(const std::string& text, std::vector<std::string>& faults) {
  // Each line is tried as HELP, as TYPE and as a sample, in that order, and one that fits none is
  // a fault. Parsing goes on after a fault, so one run lists them all.
  static const std::regex help(R"(# HELP (palaverix_[a-z_]+) \S.*)");
  static const std::regex type(R"(# TYPE (palaverix_[a-z_]+) (counter|gauge))");
  // Group 1 is the name, 2 the labels with their braces, 3 only the last repeated label, and 4 the
  // value. Label values may hold just digits, small letters and underscores, so an address with
  // dots or a name with a capital is already a fault.
  static const std::regex sample(R"((palaverix_[a-z_]+)(\{[a-z_]+="[0-9a-z_]*"(,[a-z_]+="[0-9a-z_]*")*\})? (-?[0-9.e+]+))");
  std::map<std::string, double> samples;
  std::map<std::string, std::string> types;
  std::set<std::string> helped;
  // getline reads a last line without its line end just the same, so this has to be checked on the
  // whole text. The test for empty comes first because back() needs at least one character.
  if (text.empty() || text.back() != '\n') faults.push_back("does not end with a line end");
  std::istringstream lines(text);
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, m, help)) {
      // insert gives false for a name already in the set, which is how a repeated declaration
      // shows.
      if (!helped.insert(m[1]).second) faults.push_back("a second HELP: " + line);
    } else if (std::regex_match(line, m, type)) {
      if (!types.emplace(m[1], m[2]).second) faults.push_back("a second TYPE: " + line);
      if (helped.count(m[1]) == 0) faults.push_back("TYPE before HELP: " + line);
    } else if (std::regex_match(line, m, sample)) {
      const std::string name = m[1];
      if (types.count(name) == 0) faults.push_back("a sample of no declared metric: " + line);
      if (types[name] == "counter" && !name.ends_with("_total")) faults.push_back("a counter not _total: " + line);
      // The labels are part of the key, so forum_visitors of forum 0 and of forum 1 are two
      // samples, while the same name with the same labels twice is a fault. A sample without
      // labels has an empty group 2 and is kept under its bare name.
      if (!samples.emplace(name + std::string(m[2]), std::stod(m[4])).second) faults.push_back("twice: " + line);
    } else {
      faults.push_back("not a line of the format: " + line);
    }
  }
  return samples;
}

// The figure of the row `id` of the Overview, without its separators.
double OverviewFigure(const std::string& page, const std::string& id) {
  const std::regex row("<tr id=\"" + id + "\"><th>[^<]*</th><td class=\"figure\">([^<]*)</td>");
  std::smatch m;
  // A missing row gives -1, which no count can equal, so the comparison in the test fails instead
  // of passing by chance.
  if (!std::regex_search(page, m, row)) return -1;
  std::string digits;
  for (const char c : std::string(m[1])) {
    // stod stops at the first comma and would read "1,234" as 1, so the separators are taken out
    // first.
    if (c != ',') digits.push_back(c);
  }
  return std::stod(digits);
}

// Every figure cell of the Overview.
std::vector<std::string> FigureCells(const std::string& page) {
  // The cells come in the order of the page, and the tests find the forums by position: the first
  // 13 are the general figures, forum 0 is cell 13.
  static const std::regex cell("<td class=\"figure\">([^<]*)</td>");
  std::vector<std::string> cells;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), cell); it != std::sregex_iterator(); ++it) {
    cells.push_back((*it)[1]);
  }
  return cells;
}

// Builds a small server state in memory and calls the page and metrics functions on it directly,
// with no program started. dir is declared before ts, so the work directory is there before the
// server state and outlives it.
class MetricsTest : public ::testing::Test {
 protected:
  MetricsTest() {
    // The names are set before InitializeServer runs, and there are three of them to match the
    // capacity of three forums given to ts.
    ts.st.live.ForumsList = {"Main Forum", "Games", "Locked"};
    InitializeServer(ts.st);
  }
  // Seats a visitor straight in the tables, without a login. Everything follows from the slot, so
  // visitors differ as long as their slots do: slot 1 gets the ID "BBBBBBBB", the string
  // "bbbbbbbb" and the address 198.51.100.1.
  void Come(int slot, const std::string& name, int forum) {
    const std::string id = std::string(8, char('A' + slot));
    ts.Seat(slot, id, std::string(8, char('a' + slot)), name);
    // The table holds the forum as text, hence the conversion.
    ts.st.UserTable.at(kForum, slot) = std::to_string(forum);
    ts.st.UserTable.SetAddress(slot, "198.51.100." + std::to_string(slot));
  }
  std::string Overview() { return OverviewContent(ts.st); }

  test::ScopedWorkDir dir;
  test::TestServer ts{test::TestServer::Capacities{.sockets = 4, .forums = 3, .usersPerForum = 4, .messages = 5}};
};

TEST_F(MetricsTest, RightAfterStartEveryOverviewFigureIsANumberAndTheCountsAgree) {
  // The second round goes on with the same server, so the figures are checked first with nobody
  // there and then with three visitors.
  for (const bool visitorsCame : {false, true}) {
    if (visitorsCame) {
      Come(1, "Alice", 1);
      Come(2, "Bob", 1);
      Come(3, "Carol", 2);
    }
    const std::string page = Overview();
    const std::vector<std::string> cells = FigureCells(page);
    ASSERT_EQ(cells.size(), 13u + 4u) << page;  // the figures, then three forums and "In no forum"
    for (const std::string& cell : cells) {
      // Groups of three with commas and an optional fraction: "0" and "1,234.50" pass, while
      // "1234", ".50" and "X" do not.
      EXPECT_TRUE(std::regex_match(cell, std::regex(R"([0-9]{1,3}(,[0-9]{3})*(\.[0-9]+)?)"))) << "'" << cell << "'";
    }
    int inForums = 0;
    // With the visitors seated, the cells from 13 on are 0, 2 and 1 for the forums and 0 for those
    // in none, together 3.
    for (size_t i = 13; i < cells.size(); ++i) inForums += std::stoi(cells[i]);
    EXPECT_EQ(OverviewFigure(page, "CurrentVisitorCounter"), inForums);
    EXPECT_EQ(OverviewFigure(page, "CurrentVisitorCounter"), visitorsCame ? 3 : 0);
    EXPECT_GE(OverviewFigure(page, "PeakVisitorCount"), OverviewFigure(page, "CurrentVisitorCounter"));
    // Kept current by the console's script, which its policy allows; a
    // link reads the page again without it.
    EXPECT_NE(page.find("<script src=\"/operator/overview.js\"></script>"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"/operator/\" id=\"refresh\">"), std::string::npos);
  }
}

TEST_F(MetricsTest, EveryLineIsOfTheFormatAndTheFiguresAreTheOverviews) {
  Come(1, "Alice", 1);
  Come(2, "Bob", 1);
  Come(3, "Carol", 2);
  // The counters get values that differ from each other, so a metric that reports the wrong one is
  // noticed. 1234 also has four digits, enough for a separator in the Overview.
  ts.st.TotalConnections = 1234;
  ts.st.TotalBytesSent = 5 * 1024 * 1024;
  ts.st.TotalVisitors = 7;
  ts.st.Refused.words = 4;
  ts.st.Requests.forum = 9;
  // Puts a banned address into the state, so that the search for "203.0.113" below has something
  // it could find.
  BanAddress(ts.st, "203.0.113.9", 0);

  const std::string text = MetricsText(ts.st);
  std::vector<std::string> faults;
  const std::map<std::string, double> m = ParseMetrics(text, faults);
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults) << "\n" << text;
  // The forum names and the first three parts of the addresses are searched for too; "198.51.100"
  // covers every visitor seated by Come.
  for (const char* secret : {"Alice", "Bob", "Carol", "Main Forum", "Games", "198.51.100", "203.0.113"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  for (const char* name : {"palaverix_requests_total{kind=\"forum\"}", "palaverix_visitors",
                           "palaverix_forum_visitors{forum=\"0\"}", "palaverix_forum_messages{forum=\"0\"}",
                           "palaverix_refusals_total{rule=\"word\"}", "palaverix_sent_bytes_total",
                           "palaverix_pool_sockets_busy", "palaverix_pool_requests_waiting",
                           "palaverix_pending_bytes", "palaverix_waits_held"}) {
    EXPECT_EQ(m.count(name), 1u) << name;
  }
  EXPECT_EQ(m.at("palaverix_requests_total{kind=\"forum\"}"), 9);
  EXPECT_EQ(m.at("palaverix_refusals_total{rule=\"word\"}"), 4);

  const std::string page = Overview();
  EXPECT_EQ(m.at("palaverix_visitors"), OverviewFigure(page, "CurrentVisitorCounter"));
  EXPECT_EQ(m.at("palaverix_connections_total"), OverviewFigure(page, "TotalConnectionCounter"));
  EXPECT_EQ(m.at("palaverix_visitors_entered_total"), OverviewFigure(page, "TotalVisitorsCounter"));
  // The metric counts bytes and the Overview megabytes: 5242880 / 1024 / 1024 is exactly 5, so the
  // doubles can be compared for equality.
  EXPECT_EQ(m.at("palaverix_sent_bytes_total") / 1024 / 1024, OverviewFigure(page, "MegTransmittedCounter"));
  const std::vector<std::string> cells = FigureCells(page);
  double inForums = 0;
  for (int f = 0; f < 3; ++f) {
    // Forum f stands in cell 13 + f, so forum 1 with its two visitors is compared with cell 14.
    EXPECT_EQ(m.at("palaverix_forum_visitors{forum=\"" + std::to_string(f) + "\"}"), std::stod(cells.at(13 + f)));
    inForums += m.at("palaverix_forum_visitors{forum=\"" + std::to_string(f) + "\"}");
  }
  // All three visitors sit in a forum, so the forums alone add up to 3 without the row for those
  // in none.
  EXPECT_EQ(inForums, 3);
}

TEST_F(MetricsTest, WithoutASessionOnlyTheAddressesOfMetricsAddressReadIt) {
  ts.st.live.OperatorPassword = "unused";
  Console console{ts.st, [] {}};
  struct Case {
    const char* metricsAddress;  // nullptr: the default
    const char* peer;
    const char* method;
    int status;
  };
  const Case cases[] = {
      {nullptr, "127.0.0.1", "GET", 200},       {nullptr, "::1", "GET", 200},
      {nullptr, "192.0.2.7", "GET", 403},       {nullptr, "127.0.0.1", "POST", 405},
      {"192.0.2.7", "192.0.2.7", "GET", 200},   {"192.0.2.7", "127.0.0.1", "GET", 403},
      {"10.0.0.1, 192.0.2.7", "192.0.2.7", "GET", 200}, {"", "127.0.0.1", "GET", 403},
  };
  for (const Case& c : cases) {
    // One console answers all the cases, so each change of the setting has to take effect at the
    // next request. The default is tested by erasing the key, or the value of an earlier case
    // would stay.
    if (c.metricsAddress) {
      ts.st.live.values["MetricsAddress="] = c.metricsAddress;
    } else {
      ts.st.live.values.erase("MetricsAddress=");
    }
    ConsoleRequest r;
    r.method = c.method;
    r.path = "/metrics";
    r.peer = c.peer;
    const ConsoleResponse answer = test::AnswerOf(console, r);
    EXPECT_EQ(answer.status, c.status) << c.peer << " " << (c.metricsAddress ? c.metricsAddress : "default");
    // The two sides must agree: metrics in the body with a 200, and none with a 403 or 405.
    EXPECT_EQ(answer.body.find("palaverix_") != std::string::npos, c.status == 200) << c.peer;
    if (c.status == 200) {
      EXPECT_EQ(answer.Text().find("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n") !=
                    std::string::npos,
                true);
    }
  }
  // The script is served to anyone, and every page's policy allows it.
  ConsoleRequest script;
  script.method = "GET";
  script.path = kOverviewScriptPath;
  // Neither a loopback address nor a session is sent along, so the 200 shows that the script asks
  // for neither.
  script.peer = "192.0.2.7";
  const ConsoleResponse answer = test::AnswerOf(console, script);
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.Text().find("Content-Type: text/javascript"), std::string::npos);
  EXPECT_NE(answer.Text().find("script-src 'self'; connect-src 'self'"), std::string::npos);
}

}  // namespace
}  // namespace pvx
