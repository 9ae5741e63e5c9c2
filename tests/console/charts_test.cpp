#include "console/charts.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/html_tokens.h"

namespace pvx {
namespace {

constexpr int64_t kMidnight = 20000LL * 24 * 60 * 60 * 1000;  // a day's 00:00 UTC
constexpr int64_t kMinute = 60000;
constexpr int64_t kTwoHours = 2 * 60 * kMinute;  // the local clock's lead on UTC

// One chart of the page: the <svg> of that id.
std::string ChartOf(const std::string& page, const std::string& id) {
  const size_t at = page.find(" id=\"" + id + "\">");
  if (at == std::string::npos) return {};
  const size_t start = page.rfind("<svg", at);
  return page.substr(start, page.find("</svg>", at) + 6 - start);
}

std::vector<std::string> All(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1].str());
  }
  return found;
}

// Visitors at minutes 0..4 (3 of them), 10..12 (7) and 20 (1) of the day,
// drawn at minute 30: two runs of a line, a point alone, and gaps between.
TEST(ChartsTest, DrawsRunsAndGapsOnAxesOfTheLocalClock) {
  MinuteSamples samples;
  SampleReading r;
  r.cpuNs = -1;
  const auto at = [&](int minute, int visitors) {
    r.unixMs = kMidnight + minute * kMinute + 1000;
    r.tickMs = uint32_t(minute * kMinute);
    r.visitors = visitors;
    samples.Take(r);
  };
  for (int m = 0; m <= 4; ++m) at(m, 3);
  for (int m = 10; m <= 12; ++m) at(m, 7);
  at(20, 1);
  const std::string page = ChartsHtml(samples, kMidnight + 30 * kMinute + 10000, kTwoHours);

  // Well-formed: every element that opens closes, in order.
  std::vector<std::string> open;
  for (const test::HtmlToken& t : test::HtmlTokens(page)) {
    if (t.selfClosing) continue;
    if (t.kind == test::HtmlToken::kStartTag) open.push_back(t.name);
    if (t.kind == test::HtmlToken::kEndTag) {
      ASSERT_FALSE(open.empty()) << t.name;
      EXPECT_EQ(open.back(), t.name);
      open.pop_back();
    }
  }
  EXPECT_TRUE(open.empty());
  EXPECT_EQ(All(page, "<svg [^>]*role=\"img\"[^>]*id=\"(chart-[a-z]+-(?:hour|day))\"").size(), 12u);

  const std::string hour = ChartOf(page, "chart-visitors-hour");
  ASSERT_FALSE(hour.empty()) << page;
  const std::vector<std::string> paths = All(hour, "<path [^>]* d=\"([^\"]*)\"");
  ASSERT_EQ(paths.size(), 1u) << hour;
  EXPECT_EQ(All(paths[0], "([ML])[0-9]").size(), 8u) << "five points and three";
  EXPECT_EQ(All(paths[0], "(M)").size(), 2u) << "no line across the gap: " << paths[0];
  EXPECT_EQ(All(hour, "<(circle) ").size(), 1u) << "the point alone is shown";
  // The time axis in local time, marked every quarter of an hour; the
  // values' axis in visitors, over the highest figure.
  EXPECT_EQ(All(hour, "<text class=\"tick\"[^>]*>([^<]*)</text>"),
            (std::vector<std::string>{"01:45", "02:00", "02:15", "02:30"}));
  EXPECT_EQ(All(hour, "text-anchor=\"end\">([^<]*)</text>"), (std::vector<std::string>{"0", "2", "4", "6", "8"}));
  EXPECT_NE(hour.find(">visitors</text>"), std::string::npos);
  EXPECT_NE(hour.find(">time, the last hour</text>"), std::string::npos);
  EXPECT_NE(hour.find("<title id=\"chart-visitors-hour-title\">Visitors, the last hour</title>"), std::string::npos);
  EXPECT_NE(hour.find("from 01:31 to 02:31, in visitors, a point a minute. Latest 1, highest 7, lowest 1. "
                      "No figures for 51 of the 60 points."),
            std::string::npos)
      << hour;

  const std::string day = ChartOf(page, "chart-visitors-day");
  EXPECT_EQ(All(day, "<text class=\"tick\"[^>]*>([^<]*)</text>"),
            (std::vector<std::string>{"06:00", "12:00", "18:00", "00:00"}));
  // Without the processor time there is no busy share: no line, and the
  // reader is told so.
  const std::string busy = ChartOf(page, "chart-busy-hour");
  ASSERT_FALSE(busy.empty());
  EXPECT_EQ(All(busy, "<(path|circle) ").size(), 0u);
  EXPECT_NE(busy.find("No figures yet."), std::string::npos);
}

}  // namespace
}  // namespace pvx
