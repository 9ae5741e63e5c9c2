#include "console/pages.h"

#include <algorithm>
#include <map>
#include <vector>

#include "chat/moderation.h"
#include "chat/operator_commands.h"
#include "console/charts.h"
#include "console/operator_log.h"
#include "console/request.h"
#include "base/datetime.h"
#include "base/settings_keys.h"
#include "base/text.h"
#include "core/ban_file.h"
#include "stats/logs.h"
#include "core/settings_file.h"
#include "stats/statistics.h"

namespace pvx {

namespace {

constexpr std::string_view kDatePattern = "dd mmm yyyy hh:nn:ss";

// The look of the shipped templates: the same colours, type and controls,
// in one column that a 390 px screen holds, every control 40 px high.
constexpr std::string_view kStyle = R"(<style>
  body { margin: 0 auto; padding: 1rem; max-width: 52rem;
         font: 15px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif;
         background: #f3f5f9; color: #1f2933; overflow-wrap: anywhere; }
  html { -webkit-text-size-adjust: 100%; text-size-adjust: 100%; }
  header { display: flex; flex-wrap: wrap; align-items: baseline; gap: 0 .75rem; }
  header h1 { margin: 0; font-size: 1.5rem; color: #2457a6; }
  header span { color: #5f6b7a; }
  nav { display: flex; flex-wrap: wrap; gap: .35rem; margin: .6rem 0; }
  nav a, nav button { display: inline-flex; align-items: center; min-height: 40px; padding: 0 .75rem;
         border-radius: 6px; background: #fff; border: 1px solid #d9e0e8; color: #2457a6;
         text-decoration: none; font: inherit; cursor: pointer; }
  nav a[aria-current] { background: #2457a6; color: #fff; border-color: #2457a6; }
  nav form { margin: 0 0 0 auto; }
  h2 { font-size: 1.2rem; margin: .8rem 0 .4rem; }
  h3 { font-size: 1rem; margin: .8rem 0 .3rem; color: #52606d; }
  form h3 { flex: 1 1 100%; margin-bottom: 0; }
  section, table { background: #fff; border-radius: 8px; box-shadow: 0 2px 8px rgba(31, 41, 51, .08); }
  section { padding: .6rem .8rem; margin: .5rem 0; }
  table { border-collapse: collapse; width: 100%; margin: .4rem 0; }
  td, th { border-bottom: 1px solid #d9e0e8; padding: .4rem .6rem; text-align: left; vertical-align: top; }
  th { font-weight: 600; color: #52606d; }
  td.figure { text-align: right; font-variant-numeric: tabular-nums; }
  form { margin: .3rem 0; display: flex; flex-wrap: wrap; align-items: flex-end; gap: .4rem; }
  label { display: flex; flex-direction: column; font-size: .85rem; color: #52606d; }
  label.check { flex-direction: row; align-items: center; gap: .4rem; font-size: 1rem; color: inherit;
         min-height: 40px; width: 100%; }
  input, select, textarea, button { font: inherit; padding: .35rem .5rem; border: 1px solid #7b8794;
         border-radius: 6px; background: #fff; min-height: 40px; max-width: 100%; box-sizing: border-box; }
  input[type=checkbox] { min-height: 0; width: 1.3rem; height: 1.3rem; }
  textarea { width: 100%; min-height: 5rem; }
  button { color: #fff; background: #2457a6; border: 0; font-weight: 600; cursor: pointer; }
  button.danger { background: #b42318; }
  .notice { background: #e8f1fd; color: #1f2933; padding: .5rem .75rem; border-radius: 8px; }
  .refused { background: #fdecea; color: #8a1c1c; padding: .5rem .75rem; border-radius: 8px; }
  .quiet { color: #5f6b7a; font-size: .85rem; }
  .scroll { overflow-x: auto; }
  @media (max-width: 40rem) {
    body { padding: .6rem; }
    nav form { margin: 0; }
    form > label, form > button { flex: 1 1 100%; }
    form > label input, form > label select { width: 100%; }
  }
</style>)";

struct Page {
  const char* path;
  const char* title;
};
constexpr Page kMenu[] = {
    {"/operator/", "Overview"},       {"/operator/forums", "Forums"},     {"/operator/visitors", "Visitors"},
    {"/operator/post", "Post"},       {"/operator/settings", "Settings"}, {"/operator/log", "Log"},
};

std::string Form(std::string_view action, std::string_view csrf) {
  std::string form = "<form method=\"post\" action=\"";
  form.append(action).append("\">").append(CsrfInput(csrf));
  return form;
}

std::string Hidden(std::string_view name, std::string_view value) {
  std::string input = "<input type=\"hidden\" name=\"";
  input.append(name).append("\" value=\"").append(HtmlEscape(value)).append("\">");
  return input;
}

std::string ForumName(const State& st, int forum) {
  if (forum < 0 || size_t(forum) >= st.live.ForumsList.size()) return {};
  return st.live.ForumsList[size_t(forum)];
}

std::string Cell(std::string_view text, std::string_view cls = {}) {
  std::string cell = cls.empty() ? "<td>" : "<td class=\"" + std::string(cls) + "\">";
  return cell.append(HtmlEscape(text)).append("</td>");
}

std::string Seconds(int seconds) {
  if (seconds < 60) return std::to_string(seconds) + " s";
  return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
}

}  // namespace

// `html` without its tags: "<B>Ann</B> <font size=1>(host)</font>" reads
// "Ann (host)".
std::string WithoutTags(std::string_view html) {
  std::string out;
  bool inTag = false;
  for (const char c : html) {
    if (c == '<') inTag = true;
    if (!inTag) out.push_back(c);
    if (c == '>') inTag = false;
  }
  return out;
}

namespace {

std::vector<std::string> Split(const std::string& text, std::string_view by) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at = text.find(by); at != std::string::npos; at = text.find(by, from)) {
    parts.push_back(text.substr(from, at - from));
    from = at + by.size();
  }
  parts.push_back(text.substr(from));
  return parts;
}

}  // namespace

std::string CsrfInput(std::string_view csrf) { return Hidden("csrf", csrf); }

std::string_view OverviewScript() {
  // Reads the Overview again every 5 seconds and puts its figures in place
  // of the shown ones, and its charts when they were drawn in a later
  // minute; stops once the page read has none (the session ended).
  return R"(// Palaverix console: keeps the Overview's figures current.
(function () {
  "use strict";
  var figures = document.getElementById("figures");
  if (!figures || !window.fetch || !window.DOMParser) return;
  var link = document.getElementById("refresh");
  if (link) link.hidden = true;
  var timer = setInterval(function () {
    fetch("/operator/", { credentials: "same-origin", cache: "no-store" })
      .then(function (response) { return response.ok ? response.text() : ""; })
      .then(function (text) {
        var next = new DOMParser().parseFromString(text, "text/html").getElementById("figures");
        if (!next) {
          clearInterval(timer);
          if (link) link.hidden = false;
          return;
        }
        var nodes = [];
        next.childNodes.forEach(function (node) { nodes.push(document.importNode(node, true)); });
        figures.replaceChildren.apply(figures, nodes);
        // The charts change once a minute: drawn anew when the page read
        // was drawn in a later one.
        var charts = document.getElementById("charts");
        var nextCharts = next.ownerDocument.getElementById("charts");
        if (charts && nextCharts && nextCharts.dataset.minute !== charts.dataset.minute) {
          var drawn = document.importNode(nextCharts, true);
          var table = charts.querySelector("details");
          var nextTable = drawn.querySelector("details");
          if (table && nextTable) nextTable.open = table.open;
          charts.replaceWith(drawn);
        }
      })
      .catch(function () {});
  }, 5000);
})();
)";
}

std::string WithoutAccelerators(std::string_view caption) {
  std::string out;
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&' && i + 1 < caption.size()) ++i;
    out.push_back(caption[i]);
  }
  return out;
}

std::string ConsolePage(std::string_view title, std::string_view csrf, const ConsoleNotice& notice,
                        std::string_view content) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"referrer\" content=\"no-referrer\">\n<title>Palaverix console: ";
  page.append(HtmlEscape(title)).append("</title>\n").append(kStyle);
  page.append("\n</head>\n<body>\n<header><h1>Palaverix</h1><span>operator's console</span></header>\n");
  if (!csrf.empty()) {
    page.append("<nav>");
    for (const Page& p : kMenu) {
      page.append("<a href=\"").append(p.path).append("\"");
      if (title == p.title) page.append(" aria-current=\"page\"");
      page.append(">").append(p.title).append("</a>");
    }
    page.append(Form("/operator/signout", csrf)).append("<button type=\"submit\">Sign out</button></form>");
    page.append("</nav>\n");
  }
  page.append("<main>\n<h2>").append(HtmlEscape(title)).append("</h2>\n");
  if (!notice.text.empty()) {
    page.append(notice.refused ? "<p class=\"refused\" role=\"alert\">" : "<p class=\"notice\" role=\"status\">");
    page.append(HtmlEscape(notice.text)).append("</p>\n");
  }
  page.append(content).append("</main>\n</body>\n</html>\n");
  return page;
}

std::string SignInContent(std::string_view csrf) {
  std::string c = Form("/operator/signin", csrf);
  c.append("<label>Password <input type=\"password\" name=\"password\" autocomplete=\"current-password\" "
           "required autofocus></label>");
  c.append("<button type=\"submit\">Sign in</button></form>\n");
  return c;
}

std::string OverviewContent(State& st) {
  std::string c = "<p>Server running since ";
  c.append(HtmlEscape(FormatDateTime(st.ServerStartTime, "mmmm dd, yyyy hh:nn:ss"))).append("</p>\n");
  if (const std::string failed = LogFailuresText(st); !failed.empty()) {
    c.append("<p class=\"refused\" role=\"alert\" id=\"LogLinesNotWritten\">Log lines not written: ");
    c.append(HtmlEscape(failed)).append("</p>\n");
  }
  if (!st.Banned.unsaved.empty()) {
    c.append("<p class=\"refused\" role=\"alert\" id=\"BansNotWritten\">Removals and bans in force not yet in ");
    c.append(kBanFileName).append(": ").append(HtmlEscape(st.Banned.unsaved)).append("</p>\n");
  }
  // The figures follow by themselves: the console's script reads this
  // page again now and then and puts its #figures in place of these.
  c.append("<p><a href=\"/operator/\" id=\"refresh\">Refresh the figures</a></p>\n");
  c.append("<div id=\"figures\" aria-live=\"polite\">\n<h3>Statistics</h3>\n<table>");
  const std::vector<OnlineVisitor> online = OnlineVisitors(st);
  const CurrentFigures figures = FiguresNow(st, int(online.size()), st.host->Now());
  constexpr int kStandalone = 13 - kInstantStatistics;
  for (int i = 0; i < 13; ++i) {
    const StatisticsCaption& row = kStatisticsCaptions[i];
    if (i == kStandalone) c.append("</table>\n<h3>Instant Average</h3>\n<table>");
    c.append("<tr id=\"").append(row.name).append("\"><th>").append(HtmlEscape(row.caption)).append("</th>");
    c.append(Cell(FigureText(figures, row.name), "figure")).append("</tr>");
  }
  c.append("</table>\n<h3>Visitors per forum</h3>\n<table><tr><th>Forum</th><th>Visitors</th></tr>");
  std::map<int, int> inForum;
  int elsewhere = 0;
  for (const OnlineVisitor& v : online) {
    if (v.forum >= 0 && size_t(v.forum) < st.live.ForumsList.size()) {
      ++inForum[v.forum];
    } else {
      ++elsewhere;
    }
  }
  for (size_t f = 0; f < st.live.ForumsList.size(); ++f) {
    c.append("<tr>").append(Cell(st.live.ForumsList[f])).append(Cell(std::to_string(inForum[int(f)]), "figure"));
    c.append("</tr>");
  }
  c.append("<tr>").append(Cell("In no forum")).append(Cell(std::to_string(elsewhere), "figure")).append("</tr>");
  c.append("</table>\n</div>\n");
  c.append(ChartsHtml(st.Samples, st.host->UnixMs(), (CivilSeconds(st.host->Now()) - st.host->UnixSeconds()) * 1000));
  c.append("<script src=\"").append(kOverviewScriptPath).append("\"></script>\n");
  return c;
}

std::string ForumsContent(State& st, std::string_view csrf) {
  std::map<int, int> inForum;
  for (const OnlineVisitor& v : OnlineVisitors(st)) ++inForum[v.forum];
  std::string c;
  for (size_t f = 0; f < st.live.ForumsList.size(); ++f) {
    const std::string& name = st.live.ForumsList[f];
    const std::string index = std::to_string(f);
    c.append("<section id=\"forum-").append(index).append("\"><h3>").append(index).append(": ");
    c.append(HtmlEscape(name)).append("</h3>\n<p class=\"quiet\">Visitors now: ");
    c.append(std::to_string(inForum[int(f)])).append(" &middot; Header File: HEAD").append(index);
    c.append(".HTM &middot; Footer File: FOOT").append(index).append(".HTM</p>\n");
    const int capacity = f < st.ForumMax.size() ? st.ForumMax[f] : 0;
    const std::string password = f < st.ForumPasswords.size() ? st.ForumPasswords[f] : std::string();
    c.append(Form("/operator/forums/change", csrf)).append(Hidden("forum", index)).append(Hidden("name", name));
    c.append("<label>Maximum Participants in this Forum <input name=\"capacity\" inputmode=\"numeric\" "
             "maxlength=\"2\" size=\"4\" value=\"");
    c.append(std::to_string(capacity)).append("\"></label>");
    c.append("<label>Forum Password <input type=\"password\" name=\"password\" autocomplete=\"off\" value=\"");
    c.append(HtmlEscape(password)).append("\"></label>");
    c.append("<button type=\"submit\">Change</button></form>\n");
    c.append(Form("/operator/forums/rename", csrf)).append(Hidden("forum", index)).append(Hidden("name", name));
    c.append("<label>New name <input name=\"newname\" required></label>");
    c.append("<button type=\"submit\">Rename</button></form>\n");
    c.append(Form("/operator/forums/delete", csrf)).append(Hidden("forum", index)).append(Hidden("name", name));
    c.append("<button type=\"submit\" class=\"danger\">Delete Forum</button></form>\n</section>\n");
  }
  c.append("<section><h3>Add New Forum</h3>\n").append(Form("/operator/forums/add", csrf));
  c.append("<label>Name <input name=\"name\" required></label><button type=\"submit\">Add New Forum</button>");
  c.append("</form>\n<p class=\"quiet\">Every change takes effect at once. A deleted forum's visitors go to "
           "the Main Forum; the forums after it move up, each with its capacity, password and messages, and take "
           "the header and footer files of their new numbers.</p></section>\n");
  return c;
}

std::string VisitorsContent(State& st, std::string_view csrf) {
  const std::vector<OnlineVisitor> visitors = OnlineVisitors(st);
  std::string c;
  if (visitors.empty()) c.append("<p>Nobody is logged in.</p>\n");
  for (const OnlineVisitor& v : visitors) {
    c.append("<section><h3>").append(HtmlEscape(v.name)).append("</h3>\n");
    c.append(Form("/operator/visitors/messages/delete", csrf)).append(Hidden("name", v.name));
    c.append("<button type=\"submit\" class=\"danger\">delete all of this visitor's messages</button></form>\n");
    c.append("<table>");
    const std::string forum = v.forum >= 0 ? ForumName(st, v.forum) : "(choosing a forum)";
    c.append("<tr><th>Forum</th>").append(Cell(forum)).append("</tr>");
    c.append("<tr><th>Idle</th>").append(Cell(Seconds(v.idleSeconds))).append("</tr>");
    c.append("<tr><th>Address</th>").append(Cell(v.address)).append("</tr>");
    for (size_t j = 0; j < v.loginFields.size(); ++j) {
      const size_t field = j + 1;
      const std::string label = field < st.LoginFieldNames.size() ? st.LoginFieldNames[field] : "Field " + std::to_string(field);
      c.append("<tr><th>").append(HtmlEscape(label)).append("</th>").append(Cell(v.loginFields[j])).append("</tr>");
    }
    c.append("</table>\n");
    c.append(Form("/operator/visitors/logoff", csrf)).append(Hidden("name", v.name));
    c.append("<button type=\"submit\">Log off</button></form>\n");
    c.append(Form("/operator/visitors/remove", csrf)).append(Hidden("name", v.name));
    c.append("<label>Minutes <input name=\"minutes\" inputmode=\"numeric\" size=\"5\" value=\"30\"></label>");
    c.append("<button type=\"submit\" class=\"danger\">Remove</button></form>\n");
    c.append(Form("/operator/visitors/mute", csrf)).append(Hidden("name", v.name));
    c.append("<label>Minutes <input name=\"minutes\" inputmode=\"numeric\" size=\"5\" value=\"30\"></label>");
    c.append("<button type=\"submit\" class=\"danger\">Mute</button></form>\n");
    c.append(Form("/operator/visitors/ban", csrf)).append(Hidden("address", v.address));
    c.append("<label>Hours (0: until lifted) <input name=\"hours\" inputmode=\"numeric\" size=\"5\" value=\"24\">"
             "</label><button type=\"submit\" class=\"danger\">Ban address</button></form>\n</section>\n");
  }
  c.append("<h3>Removals, mutes and bans</h3>\n");
  const std::vector<BanEntry> bans = Bans(st);
  if (bans.empty()) c.append("<p>None.</p>\n");
  for (const BanEntry& b : bans) {
    c.append("<section><table>");
    c.append("<tr><th>Kind</th>").append(Cell(b.mute ? "mute" : b.name.empty() ? "ban" : "removal")).append("</tr>");
    if (!b.name.empty()) c.append("<tr><th>Name</th>").append(Cell(b.name)).append("</tr>");
    c.append("<tr><th>Address</th>").append(Cell(b.address)).append("</tr>");
    c.append("<tr><th>Until</th>").append(Cell(b.untilLifted ? "lifted" : FormatDateTime(b.until, kDatePattern)));
    c.append("</tr></table>\n").append(Form("/operator/visitors/lift", csrf));
    c.append(Hidden("entry", std::to_string(b.entry))).append("<button type=\"submit\">Lift</button></form>\n");
    c.append("</section>\n");
  }
  c.append("<section><h3>Ban an address or a network</h3>\n").append(Form("/operator/visitors/ban", csrf));
  c.append("<label>Address or network (203.0.113.0/24, 2001:db8::/48) <input name=\"address\" required></label>");
  c.append("<label>Hours (0: until lifted) <input name=\"hours\" inputmode=\"numeric\" size=\"5\" value=\"24\">"
           "</label><button type=\"submit\" class=\"danger\">Ban address</button></form></section>\n");
  return c;
}

std::string PostContent(State& st, std::string_view csrf, int forum) {
  std::string c = Form("/operator/post", csrf);
  c.append("<label>Forum <select name=\"forum\">");
  for (size_t f = 0; f < st.live.ForumsList.size(); ++f) {
    c.append("<option value=\"").append(std::to_string(f)).append("\"");
    if (int(f) == forum) c.append(" selected");
    c.append(">").append(HtmlEscape(st.live.ForumsList[f])).append("</option>");
  }
  c.append("</select></label>\n<label style=\"width:100%\">Message <textarea name=\"message\" rows=\"3\" "
           "required></textarea></label>\n<button type=\"submit\">Post</button></form>\n");
  c.append("<p class=\"quiet\">Posted as ").append(HtmlEscape(st.live.AdminUserName)).append(".</p>\n");
  // The forum's stored messages, newest first, as the window's "Forum
  // Activity" box shows them; the sender's markup is left out.
  c.append("<h3>Forum Activity</h3>\n<form method=\"get\" action=\"/operator/post\"><label>Forum <select "
           "name=\"forum\">");
  for (size_t f = 0; f < st.live.ForumsList.size(); ++f) {
    c.append("<option value=\"").append(std::to_string(f)).append("\"");
    if (int(f) == forum) c.append(" selected");
    c.append(">").append(HtmlEscape(st.live.ForumsList[f])).append("</option>");
  }
  c.append("</select></label><button type=\"submit\">Show</button></form>\n");
  if (forum < 0 || forum > st.ForumMessages.Forums()) {
    c.append("<p>This forum has no messages until the next restart.</p>\n");
    return c;
  }
  const int count = std::min(ReadInt(st.ForumMessages.Count(forum)), st.ForumMessages.Slots());
  c.append("<table>");
  for (int k = count; k >= 1; --k) {
    c.append("<tr><th>").append(HtmlEscape(WithoutTags(st.ForumMessages.at(kSender, k, forum))));
    if (!st.ForumMessages.at(kRecipients, k, forum).empty()) c.append(" (private)");
    c.append("</th>").append(Cell(st.ForumMessages.at(kMessageText, k, forum))).append("<td>");
    c.append(Form("/operator/post/delete", csrf)).append(Hidden("forum", std::to_string(forum)));
    c.append(Hidden("message", st.ForumMessages.at(kSequence, k, forum)));
    c.append("<button type=\"submit\" class=\"danger\">delete</button></form></td></tr>");
  }
  c.append("</table>\n");
  return c;
}

const char* PlaceTitle(Place place) {
  switch (place) {
    case Place::kServerSetup: return "Server Setup";
    case Place::kOptions: return "Options";
    case Place::kForumDetail: return "Forum Detail";
    default: return "";
  }
}

std::string SettingsContent(State& st, std::string_view csrf) {
  std::string c = Form("/operator/settings", csrf);
  // The rows the window shows, under the names of its tabs, in the
  // order of the tabs.
  for (const Place place : {Place::kServerSetup, Place::kOptions, Place::kForumDetail}) {
    c.append("<h3>").append(PlaceTitle(place)).append("</h3>");
    for (const LiveSettingKey& k : WindowSettingKeys()) {
      if (k.row->place != place) continue;
      const std::string value = LiveSettingText(st, k.key);
      const std::string caption = HtmlEscape(WithoutAccelerators(k.caption));
      if (k.kind == LiveSettingKey::kChoice || (k.kind == LiveSettingKey::kCheck && value == "2") ||
          k.row->form == ValueForm::kThreeState) {
        // The log option's three buttons, and a box with a greyed state.
        const std::vector<std::string> choices =
            k.kind == LiveSettingKey::kChoice ? Split(WithoutAccelerators(k.caption), " / ")
                                              : std::vector<std::string>{"No", "Yes", "Greyed: the first brackets only"};
        c.append("<label>").append(k.kind == LiveSettingKey::kChoice ? "Logging" : caption);
        c.append(" <select name=\"").append(k.key).append("\">");
        for (size_t n = 0; n < choices.size(); ++n) {
          c.append("<option value=\"").append(std::to_string(n)).append("\"");
          if (value == std::to_string(n)) c.append(" selected");
          c.append(">").append(HtmlEscape(choices[n])).append("</option>");
        }
        c.append("</select></label>");
      } else if (k.kind == LiveSettingKey::kCheck) {
        c.append(Hidden(k.key, "0")).append("<label class=\"check\"><input type=\"checkbox\" name=\"");
        c.append(k.key).append("\" value=\"1\"");
        if (value == "1") c.append(" checked");
        c.append("> ").append(caption).append("</label>");
      } else {
        c.append("<label>").append(caption).append(" <input name=\"").append(k.key).append("\" value=\"");
        c.append(HtmlEscape(value)).append("\"");
        if (k.row->boxLimit > 0) c.append(" maxlength=\"").append(std::to_string(k.row->boxLimit)).append("\"");
        c.append("></label>");
      }
    }
  }
  c.append("<h3>File menu</h3>");
  c.append(Hidden("SHUTDOWN", "0")).append("<label class=\"check\"><input type=\"checkbox\" name=\"SHUTDOWN\" value=\"1\"");
  if (st.live.SHUTDOWN) c.append(" checked");
  c.append("> Server Shutdown (accept no new connections)</label>");
  c.append("<button type=\"submit\">Change</button></form>\n");

  c.append("<h3>Login Fields</h3>\n<table>");
  for (size_t f = 0; f < st.live.LoginFieldsList.size(); ++f) {
    c.append("<tr>").append(Cell(st.live.LoginFieldsList[f])).append("<td>");
    if (f > 0) {
      c.append(Form("/operator/settings/fields/delete", csrf)).append(Hidden("field", std::to_string(f)));
      c.append("<button type=\"submit\" class=\"danger\">Delete Login Field</button></form>");
    }
    c.append("</td></tr>");
  }
  c.append("</table>\n").append(Form("/operator/settings/fields/add", csrf));
  c.append("<label>Type New Field Name <input name=\"name\"></label><button type=\"submit\">Add Field</button></form>\n");
  c.append("<p class=\"quiet\">Changes of the login fields take effect after Save Settings and a new start of "
           "the program.</p>\n");

  c.append("<h3>In the settings file only</h3>\n<div class=\"scroll\"><table><tr><th>Key</th><th>Value</th></tr>");
  for (const SettingsKey& row : SettingsKeys()) {
    if (row.place != Place::kFile || row.numbered() || !row.inFile) continue;
    const std::string value = SettingText(st, row);
    c.append("<tr id=\"").append(FormName(row)).append("\">").append(Cell(row.name));
    c.append(value.empty() ? "<td class=\"quiet\">(the default)</td>" : Cell(value)).append("</tr>");
  }
  c.append("</table></div>\n<p class=\"quiet\">Change these in Palaverix.INI; they take effect at the next start "
           "of the program.</p>\n");

  c.append("<h3>Save and restart</h3>\n").append(Form("/operator/settings/save", csrf));
  c.append("<button type=\"submit\">Save Settings</button></form>\n");
  c.append(Form("/operator/restart", csrf)).append("<button type=\"submit\" class=\"danger\">Restart Server</button>");
  c.append("</form>\n<p class=\"quiet\">A restart logs every visitor out, empties every forum and ends this "
           "session.</p>\n");
  return c;
}

std::string LogContent() {
  const auto lines = LastOperatorLogLines();
  if (lines.empty()) return "<p>Nothing has been done in the console yet.</p>\n";
  std::string c = "<div class=\"scroll\"><table><tr><th>Time</th><th>Address</th><th>Action</th><th>To</th>"
                  "<th>Detail</th></tr>";
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    c.append("<tr>");
    for (const std::string& field : *it) c.append(Cell(field));
    c.append("</tr>");
  }
  c.append("</table></div>\n<p class=\"quiet\">The last ").append(std::to_string(lines.size()));
  c.append(" lines of PalaverixOperator.LOG, newest first.</p>\n");
  return c;
}

}  // namespace pvx
