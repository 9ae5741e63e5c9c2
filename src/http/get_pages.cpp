/*
 * Answers GET requests. LiveScriptResponse is tried first and returns false for a request that is
 * not for the live script; ProcessGetRequest then picks the login page, the statistics page or a
 * short page that links to the forum selection. The script comes with its own head, built here so
 * that a browser can check its cached copy by tag, while the pages are returned as text alone.
 */
#include "http/get_pages.h"

#include <cstdint>
#include <exception>
#include <stdexcept>

#include "http/response.h"
#include "base/datetime.h"
#include "base/http_request.h"
#include "core/diagnostics.h"
#include "core/links.h"
#include "core/page_keys.h"
#include "base/text.h"

namespace pvx {

namespace {

constexpr const char* kStatsDate = "ddd mmm dd, yyyy - hh:nn:ss";

// The row passed with `last` closes the table, so a row added below Messages Refused has to take
// that flag over.
void AppendRow(std::string& page, std::string_view label, std::string_view value,
               std::string_view unit, bool last) {
  page.append("<TR><TD>").append(label).append("</TD><TD>").append(value).append(unit);
  page.append(last ? "</TD></TR></TABLE>" : "</TD></TR>");
}

// The visitors' messages the rules refused since start-up, and by rule.
std::string RefusedFigure(const RefusalCounts& r) {
  std::string figure = GroupedInteger(r.Total());
  figure.append(" (too fast ").append(GroupedInteger(r.tooFast));
  figure.append(", repeats ").append(GroupedInteger(r.repeats));
  figure.append(", words ").append(GroupedInteger(r.words));
  figure.append(", links ").append(GroupedInteger(r.links));
  figure.append(", too long ").append(GroupedInteger(r.tooLong)).append(")");
  return figure;
}

std::string StatisticsPage(State& st) {
  const StatisticsLabels& l = st.labels;
  std::string page;
  page.append("<HTML><HEAD><TITLE>Chat Server Statistics</TITLE></HEAD><BODY><HR><H1>"
              "Chat Server Statistics</H1><HR>").append(CrLf);
  page.append("<TABLE BORDER=1><CAPTION ALIGN=CENTER>Palaverix Server v.").append(st.ServerVersion);
  page.append("</CAPTION><TR><TD>Server Started</TD><TD>");
  page.append(FormatDateTime(st.ServerStartTime, kStatsDate));
  page.append("</TD></TR><TR><TD>Current Time</TD><TD>");
  page.append(FormatDateTime(st.host->Now(), kStatsDate)).append("</TD></TR>");
  AppendRow(page, "Total Server Hits", l.TotalConnectionCounter, "", false);
  AppendRow(page, "Connections per Hour", l.ConnectionsPer, "", false);
  AppendRow(page, "Avg. Response Time", l.AvgResponseCounter, " seconds", false);
  AppendRow(page, "Total Data Transmitted", l.MegTransmittedCounter, " MB", false);
  AppendRow(page, "Avg. Bandwidth Usage", l.BandWidthCounter, " Kb/s", false);
  AppendRow(page, "Current Bandwidth Usage", l.InstantBandwidthUsed, " Kb/s", false);
  AppendRow(page, "Peak Bandwidth Usage", l.PeakBandwidthUsed, " Kb/s", false);
  AppendRow(page, "Total Visitors", l.TotalVisitorsCounter, "", false);
  AppendRow(page, "Avg. Visitor Stay", l.TotalVisitorsTimeCounter, " seconds", false);
  AppendRow(page, "Current Visitors", l.CurrentVisitorCounter, "", false);
  AppendRow(page, "Peak Visitors", l.PeakVisitorCount, "", false);
  AppendRow(page, "Messages Refused", RefusedFigure(st.Refused), "", true);
  page.append("<BR><HR><BR><CENTER><H1>Forum Statistics</H1></CENTER>");
  page.append("<TABLE BORDER=1><TR><TD ALIGN=CENTER>Forum Name</TD><TD ALIGN=CENTER>"
              "Current Users</TD><TD ALIGN=CENTER>Peak Users</TD></TR>");
  const auto& forums = st.live.ForumsList;
  for (size_t f = 0; f < forums.size(); ++f) {
    // The forum list may be longer than ForumStatus; a forum without a status entry still gets its
    // row, with empty counts.
    const bool held = f < st.ForumStatus.size();
    page.append("<TR><TD>").append(forums[f]).append("</TD><TD>");
    page.append(held ? st.ForumStatus[f][kParticipants] : std::string()).append("</TD><TD>");
    page.append(held ? st.ForumStatus[f][kPeakParticipants] : std::string()).append("</TD></TR>");
  }
  page.append("</TABLE>").append("</BODY></HTML>");
  return page;
}

// A strong validator of the script's bytes (64-bit FNV-1a).
std::string EntityTag(std::string_view bytes) {
  uint64_t h = 14695981039346656037ULL;
  // unsigned char keeps bytes from 0x80 up from being sign-extended into h. The product wraps
  // modulo 2^64, as the hash expects.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag = "\"";
  // Shifts 60 down to 0 give 16 digits, highest first and with leading zeros kept: h = 0xab gives
  // fourteen zeros, then ab.
  for (int shift = 60; shift >= 0; shift -= 4) tag += kHex[(h >> shift) & 0xf];
  tag += '"';
  return tag;
}

}  // namespace

bool LiveScriptResponse(State& st, const std::string& request, std::string& head, std::string& body) {
  RequestLine line;
  if (st.LiveScript.empty() || !SplitRequestLine(request, line) || line.method != "GET") return false;
  if (AsciiUpper(line.target) != kLiveScriptPath) return false;

  // The seconds are filled in on a copy, so that st.LiveScript keeps its placeholders for the next
  // request.
  body = st.LiveScript;
  ReplaceFirst(body, "<-REFRESHSECONDS->", std::to_string(RefreshSeconds(st)));
  ReplaceFirst(body, "<-SLOWESTREFRESH->", std::to_string(SlowestRefreshSeconds(st)));
  // Taken after the seconds are filled in: a changed refresh time changes the tag, so a cached
  // script with the old seconds no longer matches and is sent anew.
  const std::string tag = EntityTag(body);
  // The tag includes its quotes, and searching for it finds it in a list of several tags or behind
  // a weak W/ prefix too.
  const bool unchanged = Contains(HeaderValue(request, "If-None-Match", HeaderPick::kFirst), tag);

  head = unchanged ? "HTTP/1.0 304 Not Modified" : "HTTP/1.0 200 OK";
  head.append(CrLf).append("Server: Palaverix v.").append(st.ServerVersion).append(CrLf);
  head.append("Content-Type: text/javascript; charset=utf-8").append(CrLf);
  // A browser may use its copy for five minutes without asking, so new refresh times can reach it
  // that much later.
  head.append("Cache-Control: max-age=300").append(CrLf);
  head.append("ETag: ").append(tag).append(CrLf);
  head.append(DateLine(st));
  if (unchanged) {
    // A 304 answer carries no body, and the caller sends whatever is left in this one.
    body.clear();
  } else {
    head.append("Content-Length: ").append(std::to_string(body.size())).append(CrLf);
  }
  head.append(CrLf);
  return true;
}

std::string ProcessGetRequest(State& st, const std::string& request) {
  try {
    // The target runs to the next space, wherever it stands.
    RequestLine line;
    // Caught below: a request line that cannot be split leaves a diagnostic and an empty page
    // rather than an exception for the caller.
    if (!SplitRequestLine(request, line)) throw std::invalid_argument(kInvalidCallError);
    const std::string path = AsciiUpper(line.target);
    // The path is compared in upper case, so /palaverix/ matches too, but the closing slash is
    // needed: /stats without it gets the page with the link.
    if (path == "/PALAVERIX/") {
      if (st.live.Beeper == CheckState::kChecked) st.host->Beep();
      return st.LoginPage;
    }
    if (path == "/STATS/") return StatisticsPage(st);
    std::string page = "Please use the <A HREF=";
    page += Quote;
    page += SiteLink(st, "http://", "/Palaverix/");
    page += Quote;
    page += ">Palaverix Forum Selection form.</A>";
    page += CrLf;
    return page;
  } catch (const std::exception& e) {
    AppendDiagnostic(st, Trap::kProcessGetRequest, e.what());
    return {};
  }
}

}  // namespace pvx
