#include "console/charts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "base/datetime.h"
#include "console/request.h"

namespace pvx {

namespace {

using Values = std::vector<std::optional<double>>;

// The drawing's own units: the chart is scaled to its box as a whole, so
// that its text keeps its size beside the lines.
constexpr double kWidth = 360, kHeight = 200;
constexpr double kLeft = 56, kRight = 340, kTop = 12, kBottom = 158;
// About half the width of a time mark's text, which stays inside the
// drawing.
constexpr double kHalfMark = 3.4;  // a character's

enum class Scale { kAsIs, kBytes, kPercent };

struct Line {
  SampleSeries series;
  const char* name;    // in the legend and the description; empty for a chart of one line
  const char* colour;
  const char* dash;    // stroke-dasharray, empty for a solid line
};

struct Group {
  const char* id;
  const char* title;
  const char* unit;    // the y axis' unit (kBytes picks its own)
  Scale scale;
  bool whole;          // its figures are whole numbers
  std::vector<Line> lines;
};

const std::vector<Group>& Groups() {
  static const std::vector<Group> groups = {
      {"visitors", "Visitors", "visitors", Scale::kAsIs, true, {{SampleSeries::kVisitors, "", "#2457a6", ""}}},
      {"requests", "Requests a second", "requests/s", Scale::kAsIs, false,
       {{SampleSeries::kRequestsPerSecond, "", "#2457a6", ""}}},
      {"messages", "Messages a minute", "messages/min", Scale::kAsIs, false,
       {{SampleSeries::kMessagesPerMinute, "", "#2457a6", ""}}},
      {"refusals", "Refusals by rule", "refusals/min", Scale::kAsIs, false,
       {{SampleSeries::kTooFastPerMinute, "too fast", "#2457a6", ""},
        {SampleSeries::kRepeatsPerMinute, "repeats", "#b42318", "6 3"},
        {SampleSeries::kWordsPerMinute, "words", "#1b7f3b", "2 2"},
        {SampleSeries::kLinksPerMinute, "links", "#8a5a00", "8 3 2 3"},
        {SampleSeries::kTooLongPerMinute, "too long", "#6b3fa0", "1 3"}}},
      {"bytes", "Bytes out", "B/s", Scale::kBytes, false, {{SampleSeries::kBytesPerSecond, "", "#2457a6", ""}}},
      {"busy", "Engine thread busy", "% of the time", Scale::kPercent, false,
       {{SampleSeries::kBusyShare, "", "#2457a6", ""}}},
  };
  return groups;
}

struct Span {
  const char* id;
  const char* name;      // "the last hour"
  int count, width;      // buckets and their minutes
  int tickMinutes;       // a time mark every so many minutes
};
constexpr Span kHour{"hour", "the last hour", 60, 1, 15};
constexpr Span kDay{"day", "the last 24 hours", 144, 10, 360};

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// A figure as the charts write it: at most three significant digits, no
// trailing zeros ("2.5", "12", "1250").
std::string Figure(double v) {
  char text[32];
  if (std::fabs(v) >= 100) {
    std::snprintf(text, sizeof text, "%.0f", v);
  } else {
    std::snprintf(text, sizeof text, std::fabs(v) >= 10 ? "%.1f" : "%.2f", v);
    std::string s = text;
    s.erase(s.find_last_not_of('0') + 1);
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
  }
  return text;
}

std::string Coordinate(double v) {
  char text[24];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

// The local time at the start of `minute`.
std::string TimeOf(int64_t minute, int minuteMs, int64_t offsetMs) {
  const int64_t ms = minute * minuteMs + offsetMs;
  return FormatDateTime(FromCivilSeconds(FloorDiv(ms, 1000)), minuteMs < 60000 ? "hh:nn:ss" : "hh:nn");
}

// The step of the y axis' four intervals that holds `highest`.
double Step(double highest, bool whole) {
  if (!(highest > 0)) highest = whole ? 4 : 1;
  const double raw = highest / 4;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double f : {1.0, 2.0, 2.5, 5.0, 10.0}) {
    const double step = f * magnitude;
    if (whole && (step < 1 || step != std::floor(step))) continue;
    if (step >= raw * (1 - 1e-9)) return step;
  }
  return 10 * magnitude;
}

// The unit and the divisor of a byte rate's figures up to `highest`.
std::pair<const char*, double> ByteUnit(double highest) {
  if (highest >= 1e6) return {"MB/s", 1e6};
  if (highest >= 1e3) return {"KB/s", 1e3};
  return {"B/s", 1};
}

struct Drawn {
  std::vector<Values> lines;  // in the group's order, scaled to the unit
  std::string unit;
  double highest = 0;
};

Drawn Figures(const MinuteSamples& samples, const Group& g, int64_t last, const Span& span) {
  Drawn d;
  d.unit = g.unit;
  for (const Line& line : g.lines) d.lines.push_back(samples.Series(line.series, last, span.count, span.width));
  for (const Values& values : d.lines) {
    for (const auto& v : values) {
      if (v) d.highest = std::max(d.highest, *v);
    }
  }
  double divisor = 1;
  if (g.scale == Scale::kPercent) divisor = 0.01;
  if (g.scale == Scale::kBytes) {
    const auto [unit, by] = ByteUnit(d.highest);
    d.unit = unit;
    divisor = by;
  }
  for (Values& values : d.lines) {
    for (auto& v : values) {
      if (v) *v /= divisor;
    }
  }
  d.highest /= divisor;
  return d;
}

// What a reader who does not see the chart is told of it.
std::string Description(const Group& g, const Drawn& d, const Span& span, int64_t last, int minuteMs,
                        int64_t offsetMs) {
  const int64_t first = last - int64_t(span.count) * span.width + 1;
  std::string text = std::string(g.title) + " over " + span.name + ", from " + TimeOf(first, minuteMs, offsetMs) +
                     " to " + TimeOf(last + 1, minuteMs, offsetMs) + ", in " + d.unit + ", " +
                     (span.width == 1 ? "a point a minute" : "a point every " + std::to_string(span.width) + " minutes") +
                     ".";
  int missing = 0;
  for (size_t l = 0; l < d.lines.size(); ++l) {
    const Values& values = d.lines[l];
    std::optional<double> latest, highest, lowest;
    missing = 0;
    for (const auto& v : values) {
      if (!v) {
        ++missing;
        continue;
      }
      latest = v;
      highest = std::max(highest.value_or(*v), *v);
      lowest = std::min(lowest.value_or(*v), *v);
    }
    const bool named = *g.lines[l].name != '\0';
    text += " ";
    if (named) text += std::string(g.lines[l].name) + ": ";
    if (!latest) {
      text += named ? "no figures yet." : "No figures yet.";
      continue;
    }
    text += (named ? "latest " : "Latest ") + Figure(*latest) + ", highest " + Figure(*highest) + ", lowest " + Figure(*lowest) + ".";
  }
  if (missing > 0 && missing < span.count) {
    text += " No figures for " + std::to_string(missing) + " of the " + std::to_string(span.count) + " points.";
  }
  return text;
}

// A chart whose newest point ends with minute `now`'s bucket: the buckets
// of several minutes stand on multiples of their width, so that they
// hold the same minutes from one minute to the next.
std::string Chart(const MinuteSamples& samples, const Group& g, const Span& span, int64_t now, int64_t offsetMs) {
  const int64_t last = FloorDiv(now, span.width) * span.width + span.width - 1;
  const int minuteMs = samples.MinuteMs();
  const Drawn d = Figures(samples, g, last, span);
  const double step = Step(d.highest, g.whole);
  const double top = 4 * step;
  const int64_t first = last - int64_t(span.count - 1) * span.width;  // the first point's minute
  const double spanMinutes = double(int64_t(span.count - 1) * span.width);
  const auto x = [&](int64_t minute) { return kLeft + (kRight - kLeft) * double(minute - first) / spanMinutes; };
  const auto y = [&](double v) { return kBottom - (kBottom - kTop) * std::min(v, top) / top; };
  const std::string id = std::string("chart-") + g.id + "-" + span.id;

  std::string s = "<figure class=\"chart\" style=\"margin:0\">";
  s.append("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 ")
      .append(Coordinate(kWidth)).append(" ").append(Coordinate(kHeight))
      .append("\" width=\"100%\" style=\"display:block;height:auto\" role=\"img\" aria-labelledby=\"")
      .append(id).append("-title ").append(id).append("-desc\" id=\"").append(id).append("\">");
  s.append("<title id=\"").append(id).append("-title\">")
      .append(HtmlEscape(std::string(g.title) + ", " + span.name)).append("</title>");
  s.append("<desc id=\"").append(id).append("-desc\">")
      .append(HtmlEscape(Description(g, d, span, last, minuteMs, offsetMs))).append("</desc>");
  s.append("<g font-family=\"system-ui, sans-serif\" font-size=\"11\" fill=\"#3e4c59\">");

  // The y axis: its unit, four intervals and their figures.
  s.append("<text class=\"unit\" transform=\"translate(12 ").append(Coordinate((kTop + kBottom) / 2))
      .append(") rotate(-90)\" text-anchor=\"middle\">").append(HtmlEscape(d.unit)).append("</text>");
  for (int i = 0; i <= 4; ++i) {
    const double v = step * i;
    const std::string at = Coordinate(y(v));
    s.append("<line x1=\"").append(Coordinate(kLeft)).append("\" x2=\"").append(Coordinate(kRight))
        .append("\" y1=\"").append(at).append("\" y2=\"").append(at)
        .append(i == 0 ? "\" stroke=\"#7b8794\"/>" : "\" stroke=\"#e4e7eb\"/>");
    s.append("<text x=\"").append(Coordinate(kLeft - 5)).append("\" y=\"").append(Coordinate(y(v) + 4))
        .append("\" text-anchor=\"end\">").append(HtmlEscape(Figure(v))).append("</text>");
  }
  // The time axis: a mark at every tickMinutes of the local clock, and its
  // name.
  for (int64_t m = first; m <= last; ++m) {
    const int64_t local = FloorDiv(m * minuteMs + offsetMs, minuteMs);
    if (local % span.tickMinutes != 0) continue;
    const std::string mark = TimeOf(m, minuteMs, offsetMs);
    const double half = kHalfMark * double(mark.size());
    if (x(m) - half < 0 || x(m) + half > kWidth) continue;
    const std::string at = Coordinate(x(m));
    s.append("<line x1=\"").append(at).append("\" x2=\"").append(at).append("\" y1=\"")
        .append(Coordinate(kBottom)).append("\" y2=\"").append(Coordinate(kBottom + 4)).append("\" stroke=\"#7b8794\"/>");
    s.append("<text class=\"tick\" x=\"").append(at).append("\" y=\"").append(Coordinate(kBottom + 16))
        .append("\" text-anchor=\"middle\">").append(HtmlEscape(mark)).append("</text>");
  }
  s.append("<text class=\"time\" x=\"").append(Coordinate((kLeft + kRight) / 2)).append("\" y=\"")
      .append(Coordinate(kHeight - 6)).append("\" text-anchor=\"middle\">")
      .append(HtmlEscape(std::string("time, ") + span.name)).append("</text>");
  s.append("</g>");

  // The lines, broken where there are no figures; a point alone is a dot.
  for (size_t l = 0; l < d.lines.size(); ++l) {
    const Line& line = g.lines[l];
    const Values& values = d.lines[l];
    std::string path;
    for (size_t i = 0; i < values.size(); ++i) {
      if (!values[i]) continue;
      const int64_t minute = first + int64_t(i) * span.width;
      const bool alone = (i == 0 || !values[i - 1]) && (i + 1 == values.size() || !values[i + 1]);
      if (alone) {
        s.append("<circle cx=\"").append(Coordinate(x(minute))).append("\" cy=\"").append(Coordinate(y(*values[i])))
            .append("\" r=\"2.5\" fill=\"").append(line.colour).append("\"/>");
        continue;
      }
      path.append(i == 0 || !values[i - 1] ? "M" : "L")
          .append(Coordinate(x(minute))).append(" ").append(Coordinate(y(*values[i])));
    }
    if (path.empty()) continue;
    s.append("<path fill=\"none\" stroke-width=\"1.8\" stroke-linejoin=\"round\" stroke=\"").append(line.colour).append("\"");
    if (*line.dash != '\0') s.append(" stroke-dasharray=\"").append(line.dash).append("\"");
    s.append(" d=\"").append(path).append("\"/>");
  }
  s.append("</svg>");
  s.append("<figcaption class=\"quiet\">").append(HtmlEscape(span.name)).append("</figcaption></figure>");
  return s;
}

// The legend of a chart of several lines, as text beside it.
std::string Legend(const Group& g) {
  if (g.lines.size() < 2) return {};
  std::string s = "<p class=\"quiet\" style=\"display:flex;flex-wrap:wrap;gap:.2rem 1rem;margin:.2rem 0\">";
  for (const Line& line : g.lines) {
    s.append("<span><svg width=\"24\" height=\"10\" aria-hidden=\"true\"><line x1=\"0\" x2=\"24\" y1=\"5\" y2=\"5\" "
             "stroke-width=\"2\" stroke=\"")
        .append(line.colour).append("\"");
    if (*line.dash != '\0') s.append(" stroke-dasharray=\"").append(line.dash).append("\"");
    s.append("/></svg> ").append(HtmlEscape(line.name)).append("</span>");
  }
  return s.append("</p>");
}

// The last hour's figures, minute by minute, newest first: the charts as
// text.
std::string HourTable(const MinuteSamples& samples, int64_t last, int64_t offsetMs) {
  std::vector<Drawn> drawn;
  for (const Group& g : Groups()) {
    // The units of the whole hour, as its chart shows them.
    drawn.push_back(Figures(samples, g, last, kHour));
  }
  std::string s = "<details><summary>The last hour as a table</summary>"
                  "<div class=\"scroll\" tabindex=\"0\" role=\"region\" aria-label=\"The last hour as a table\">"
                  "<table id=\"charts-table\"><tr><th scope=\"col\">Minute</th>";
  const std::vector<Group>& groups = Groups();
  for (size_t i = 0; i < groups.size(); ++i) {
    s.append("<th scope=\"col\">").append(HtmlEscape(groups[i].title)).append(" (")
        .append(HtmlEscape(groups[i].lines.size() > 1 ? drawn[i].unit + ", all rules" : drawn[i].unit))
        .append(")</th>");
  }
  s.append("</tr>");
  int rows = 0;
  for (int i = kHour.count - 1; i >= 0; --i) {
    if (samples.At(last - (kHour.count - 1 - i)) == nullptr) continue;
    ++rows;
    s.append("<tr><th scope=\"row\">").append(HtmlEscape(TimeOf(last - (kHour.count - 1 - i), samples.MinuteMs(), offsetMs)))
        .append("</th>");
    for (const Drawn& d : drawn) {
      std::optional<double> sum;
      for (const Values& values : d.lines) {
        if (values[size_t(i)]) sum = sum.value_or(0) + *values[size_t(i)];
      }
      s.append("<td class=\"figure\">").append(sum ? HtmlEscape(Figure(*sum)) : "").append("</td>");
    }
    s.append("</tr>");
  }
  if (rows == 0) {
    s.append("<tr><td colspan=\"").append(std::to_string(groups.size() + 1)).append("\">No figures yet.</td></tr>");
  }
  return s.append("</table></div></details>");
}

}  // namespace

std::string ChartsHtml(const MinuteSamples& samples, int64_t nowUnixMs, int64_t localOffsetMs) {
  const int64_t last = samples.MinuteOf(nowUnixMs);
  std::string s = "<div id=\"charts\" data-minute=\"";
  s.append(std::to_string(last)).append("\">\n<h3>The last hour and the last day</h3>\n");
  for (const Group& g : Groups()) {
    s.append("<section id=\"charts-").append(g.id).append("\"><h4 style=\"margin:.2rem 0\">")
        .append(HtmlEscape(g.title)).append("</h4>");
    s.append(Legend(g));
    s.append("<div style=\"display:grid;grid-template-columns:repeat(auto-fit,minmax(17rem,1fr));gap:.6rem\">");
    s.append(Chart(samples, g, kHour, last, localOffsetMs));
    s.append(Chart(samples, g, kDay, last, localOffsetMs));
    s.append("</div></section>\n");
  }
  s.append(HourTable(samples, last, localOffsetMs)).append("\n</div>\n");
  return s;
}

}  // namespace pvx
