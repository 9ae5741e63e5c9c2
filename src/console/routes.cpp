/*
 * Answers the console's requests: builds the content of its pages and carries out the commands
 * their forms post. A table at the end ties method and path to a handler, and the same table gives
 * the menu. A handler that changes something checks its fields, calls the chat engine, writes a
 * line to the operator's log once the change is made, and answers with the page drawn anew from
 * the changed state and a notice on top. Forms carry what the operator saw, such as a forum's name
 * or an entry number, so that a list that changed in between can be noticed.
 */
#include "console/routes.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/address.h"
#include "base/datetime.h"
#include "base/settings_keys.h"
#include "base/text.h"
#include "chat/messages.h"
#include "chat/moderation.h"
#include "chat/operator_commands.h"
#include "console/charts.h"
#include "console/metrics.h"
#include "console/operator_log.h"
#include "console/request.h"
#include "core/ban_file.h"
#include "core/live_settings.h"
#include "core/settings_file.h"
#include "net/remote_host.h"
#include "stats/logs.h"
#include "stats/statistics.h"

// Page by page: its contents, then the handlers of its routes; the table
// of every route at the end.

namespace pvx {

namespace {

// The longest message written whole into the operator's log.
constexpr size_t kLoggedMessage = 200;

constexpr std::string_view kDatePattern = "dd mmm yyyy hh:nn:ss";

// A whole number of the form: digits only, at most nine of them.
bool ReadCount(const std::string& text, int& value) {
  // Nine digits at most keep the value within a 32-bit int. On failure the value may hold the
  // digits read so far: "12x" leaves 12, so callers must go by the result.
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// The forum index of field `name`, when the forum list has it.
bool ReadForum(const ConsoleCall& call, std::string_view name, int& forum) {
  // ReadCount never succeeds with a negative number, so the cast for the comparison with the
  // list's size is harmless.
  return ReadCount(call.Field(name), forum) && size_t(forum) < call.st.live.ForumsList.size();
}

std::string ForumName(const State& st, int forum) {
  // An index outside the list gives an empty name instead of a read beyond its end.
  if (forum < 0 || size_t(forum) >= st.live.ForumsList.size()) return {};
  return st.live.ForumsList[size_t(forum)];
}

// The log's line for a message taken out of a forum.
void LogDeleted(ConsoleCall& call, const DeletedMessage& d) {
  // The stored sender may contain markup, which is dropped for the log, and the text is cut to its
  // first 200 bytes.
  call.Log("DELETE MESSAGE", WithoutTags(d.sender),
           ForumName(call.st, d.forum) + ", message " + std::to_string(d.number) + ": " +
               d.text.substr(0, kLoggedMessage));
}

}  // namespace

// ---- Overview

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

// Draws the warnings first, then the figures, then the charts. The warnings and the charts stand
// outside the element "figures", whose children the script replaces; so the warnings change only
// when the page itself is loaded again, and the charts are exchanged separately.
std::string OverviewContent(State& st) {
  std::string c = "<p>Server running since ";
  c.append(HtmlEscape(FormatDateTime(st.ServerStartTime, "mmmm dd, yyyy hh:nn:ss"))).append("</p>\n");
  if (const std::string failed = LogFailuresText(st); !failed.empty()) {
    c.append("<p class=\"refused\" role=\"alert\" id=\"LogLinesNotWritten\">Log lines not written: ");
    c.append(HtmlEscape(failed)).append("</p>\n");
  }
  if (!st.StoreTrouble.empty()) {
    c.append("<p class=\"refused\" role=\"alert\" id=\"StoreTrouble\">");
    c.append(HtmlEscape(st.StoreTrouble)).append("</p>\n");
  }
  // The text tells why the ban file could not be written, and an empty one means there is nothing
  // to warn of.
  if (!st.Banned.unsaved.empty()) {
    c.append("<p class=\"refused\" role=\"alert\" id=\"BansNotWritten\">Removals and bans in force not yet in ");
    c.append(kBanFileName).append(": ").append(HtmlEscape(st.Banned.unsaved)).append("</p>\n");
  }
  // The figures follow by themselves: the console's script reads this
  // page again now and then and puts its #figures in place of these.
  c.append("<p><a href=\"/operator/\" id=\"refresh\">Refresh the figures</a></p>\n");
  c.append("<div id=\"figures\" aria-live=\"polite\">\n<h3>Statistics</h3>\n<table>");
  // The same list gives the number of visitors for the statistics and the rows by forum below, so
  // both parts describe one moment.
  const std::vector<OnlineVisitor> online = OnlineVisitors(st);
  const CurrentFigures figures = FiguresNow(st, int(online.size()), st.host->Now());
  // The instant averages are the last rows of the caption table. If there were 4 of them, rows 0
  // to 8 would go into the first table, and at row 9 that table would be closed and the second
  // begun.
  constexpr int kStandalone = 13 - kInstantStatistics;
  for (int i = 0; i < 13; ++i) {
    const StatisticsCaption& row = kStatisticsCaptions[i];
    if (i == kStandalone) c.append("</table>\n<h3>Instant Average</h3>\n<table>");
    // The row's name serves both as the element's id and as the key by which its figure is looked
    // up.
    c.append("<tr id=\"").append(row.name).append("\"><th>").append(HtmlEscape(row.caption)).append("</th>");
    c.append(TableCell(FigureText(figures, row.name), "figure")).append("</tr>");
  }
  c.append("</table>\n<h3>Visitors per forum</h3>\n<table><tr><th>Forum</th><th>Visitors</th></tr>");
  std::map<int, int> inForum;
  int elsewhere = 0;
  for (const OnlineVisitor& v : online) {
    // An index outside the present list counts as being in no forum, so the rows always add up to
    // the number of visitors online.
    if (v.forum >= 0 && size_t(v.forum) < st.live.ForumsList.size()) {
      ++inForum[v.forum];
    } else {
      ++elsewhere;
    }
  }
  for (size_t f = 0; f < st.live.ForumsList.size(); ++f) {
    // A forum without visitors gets its 0 from the map's operator[].
    c.append("<tr>").append(TableCell(st.live.ForumsList[f])).append(TableCell(std::to_string(inForum[int(f)]), "figure"));
    c.append("</tr>");
  }
  c.append("<tr>").append(TableCell("In no forum")).append(TableCell(std::to_string(elsewhere), "figure")).append("</tr>");
  c.append("</table>\n</div>\n");
  // The last argument is how far the host's civil clock is ahead of Unix time, in milliseconds:
  // two hours ahead give 7200 * 1000 = 7200000.
  c.append(ChartsHtml(st.Samples, st.host->UnixMs(), (CivilSeconds(st.host->Now()) - st.host->UnixSeconds()) * 1000));
  c.append("<script src=\"").append(kOverviewScriptPath).append("\"></script>\n");
  return c;
}

namespace {

ConsoleResponse OverviewPage(ConsoleCall& call) { return call.Page(200, {}, OverviewContent(call.st)); }

ConsoleResponse OverviewScriptFile(ConsoleCall&) {
  ConsoleResponse response;
  response.contentType = "text/javascript; charset=utf-8";
  response.body = OverviewScript();
  return response;
}

// Read by a monitoring system from MetricsAddress= (the connection's own
// peer: a proxy's header does not count), or by a signed-in operator.
ConsoleResponse MetricsFile(ConsoleCall& call) {
  const ConsoleRequest& r = call.request;
  ConsoleResponse response;
  response.contentType = "text/plain; charset=utf-8";
  // The route's row names no method, so the handler itself turns away what is not GET.
  if (r.method != "GET") {
    response.status = 405;
    response.body = "Only GET reads the metrics.\n";
    return response;
  }
  // The route is listed as open, so the decision is made here: a session is enough, and without
  // one the peer must be in the configured list.
  if (!call.SignedIn() && !AddressInList(SettingValue(call.st.live, "MetricsAddress="), r.peer)) {
    response.status = 403;
    response.body = "Sign in to the console, or read the metrics from an address of MetricsAddress=.\n";
    return response;
  }
  // The refusals above are plain text for a reader; the type of the metrics format is set only
  // once the metrics are really sent.
  response.contentType = kMetricsContentType;
  response.body = MetricsText(call.st);
  return response;
}

// ---- Signing out

ConsoleResponse SignOut(ConsoleCall& call) {
  // The session is ended before the answer is made, and the answer is therefore the sign-in page
  // and not one with the menu.
  call.EndSession();
  call.Log("SIGN OUT", {});
  return call.SignInPage(200, "Signed out.");
}

// ---- Forums

std::string ForumsContent(State& st, std::string_view csrf) {
  // Visitors who are still choosing a forum are counted under a negative index, which the loop
  // over the forums never shows.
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
    // The capacities and passwords are lists of their own and may be shorter than the list of
    // names; a forum beyond their end shows 0 and an empty password.
    const int capacity = f < st.ForumMax.size() ? st.ForumMax[f] : 0;
    const std::string password = f < st.ForumPasswords.size() ? st.ForumPasswords[f] : std::string();
    // Each of the three forms carries the forum's index and the name it was shown under.
    // OnShownForum compares the two with the list as it stands when the form arrives.
    c.append(PostForm("/operator/forums/change", csrf)).append(HiddenField("forum", index)).append(HiddenField("name", name));
    c.append("<label>Maximum Participants in this Forum <input name=\"capacity\" inputmode=\"numeric\" "
             "maxlength=\"2\" size=\"4\" value=\"");
    c.append(std::to_string(capacity)).append("\"></label>");
    // Capacity and password are changed together, so the present password is filled in: left alone
    // it comes back unchanged and is kept, and an emptied field removes it.
    c.append("<label>Forum Password <input type=\"password\" name=\"password\" autocomplete=\"off\" value=\"");
    c.append(HtmlEscape(password)).append("\"></label>");
    c.append("<button type=\"submit\">Change</button></form>\n");
    c.append(PostForm("/operator/forums/rename", csrf)).append(HiddenField("forum", index)).append(HiddenField("name", name));
    c.append("<label>New name <input name=\"newname\" required></label>");
    c.append("<button type=\"submit\">Rename</button></form>\n");
    c.append(PostForm("/operator/forums/delete", csrf)).append(HiddenField("forum", index)).append(HiddenField("name", name));
    c.append("<button type=\"submit\" class=\"danger\">Delete Forum</button></form>\n</section>\n");
  }
  c.append("<section><h3>Add New Forum</h3>\n").append(PostForm("/operator/forums/add", csrf));
  c.append("<label>Name <input name=\"name\" required></label><button type=\"submit\">Add New Forum</button>");
  c.append("</form>\n<p class=\"quiet\">Every change takes effect at once. A deleted forum's visitors go to "
           "the Main Forum; the forums after it move up, each with its capacity, password and messages, and take "
           "the header and footer files of their new numbers.</p></section>\n");
  return c;
}

// The content is built after the command has run, so the page shows the list as it is now. A
// refused command is answered with status 400, the page itself staying usable.
ConsoleResponse ForumsPage(ConsoleCall& call, const ConsoleNotice& notice = {}) {
  return call.Page(notice.refused ? 400 : 200, notice, ForumsContent(call.st, call.csrf));
}

ConsoleResponse ShowForums(ConsoleCall& call) { return ForumsPage(call); }

ConsoleResponse AddForumCommand(ConsoleCall& call) {
  const std::string name = call.Field("name");
  switch (AddForum(call.st, name)) {
    case ForumAdd::kAdded:
      call.Log("ADD FORUM", name);
      return ForumsPage(call, {"Forum added.", false});
    case ForumAdd::kEmptyName: return ForumsPage(call, {"Type the new forum's name first.", true});
    case ForumAdd::kListFull: return ForumsPage(call, {"The forum list is full: delete a forum first.", true});
  }
  // Reached only by a result that none of the cases names; the list is then shown without a
  // notice.
  return ForumsPage(call);
}

// Runs `command` (forum, its name) on the forum of field "forum", unless
// the form showed it under another name (field "name"): the list changed
// meanwhile.
template <typename Command>
ConsoleResponse OnShownForum(ConsoleCall& call, Command command) {
  int forum = -1;
  if (!ReadForum(call, "forum", forum)) return ForumsPage(call, {"No such forum: nothing was changed.", true});
  // This is a copy. The commands delete or rename the forum and afterwards still need the old name
  // for the log.
  const std::string forumName = ForumName(call.st, forum);
  std::string name;
  // Deleting a forum moves the later ones up, so an index alone may mean another forum by now. If
  // the form showed forum 2 as "Music" and "Sport" has moved to that place, the names differ and
  // nothing is touched. A form without the name field skips this comparison.
  if (FormValue(call.request.body, "name", name) && name != forumName) {
    return ForumsPage(call, {"The forum list changed meanwhile: nothing was changed. Look at the list again.", true});
  }
  return ForumsPage(call, command(forum, forumName));
}

ConsoleResponse DeleteForumCommand(ConsoleCall& call) {
  return OnShownForum(call, [&call](int forum, const std::string& forumName) -> ConsoleNotice {
    switch (DeleteForum(call.st, forum)) {
      case ForumDelete::kDeleted:
        call.Log("DELETE FORUM", forumName, "forum " + std::to_string(forum));
        return {"Forum deleted. Its visitors are in the Main Forum now.", false};
      case ForumDelete::kMainForum: return {"Sorry!  You cannot delete the Main Forum", true};
      // Leaves the switch for the shared answer below it.
      case ForumDelete::kNoSuchForum: break;
    }
    return {"No such forum: nothing was changed.", true};
  });
}

ConsoleResponse ChangeForumCommand(ConsoleCall& call) {
  return OnShownForum(call, [&call](int forum, const std::string& forumName) -> ConsoleNotice {
    State& st = call.st;
    // The old password is copied before the change, since it is needed afterwards to tell what
    // became of it.
    const std::string before = size_t(forum) < st.ForumPasswords.size() ? st.ForumPasswords[size_t(forum)] : "";
    const std::string password = call.Field("password");
    if (!ChangeForum(st, forum, call.Field("capacity"), password)) return {"No such forum: nothing was changed.", true};
    // The capacity is read back from the state, so the log shows what is in force and not what was
    // typed.
    const int capacity = size_t(forum) < st.ForumMax.size() ? st.ForumMax[size_t(forum)] : 0;
    // The log tells only whether the password was kept, removed or changed, never the password
    // itself.
    const char* change = password == before ? "password kept" : password.empty() ? "password removed"
                                                                                 : "password changed";
    call.Log("CHANGE FORUM", forumName, "capacity " + std::to_string(capacity) + ", " + change);
    return {"Forum changed.", false};
  });
}

ConsoleResponse RenameForumCommand(ConsoleCall& call) {
  return OnShownForum(call, [&call](int forum, const std::string& forumName) -> ConsoleNotice {
    const std::string newName = call.Field("newname");
    if (!RenameForum(call.st, forum, newName)) return {"Type the forum's new name first.", true};
    // The log names the forum by its old name and gives the new one as the detail, so that the
    // line can be matched with earlier ones.
    call.Log("RENAME FORUM", forumName, "to " + newName);
    return {"Forum renamed.", false};
  });
}

// ---- Visitors

std::string Seconds(int seconds) {
  // 59 gives "59 s", 60 gives "1 min 0 s" and 3725 gives "62 min 5 s"; there are no hours.
  if (seconds < 60) return std::to_string(seconds) + " s";
  return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
}

// Shows a section with its own forms for each visitor online, then the entries in force, then a
// form for banning an address nobody online has. The visitor forms name the visitor, except the
// ban, which carries the address.
std::string VisitorsContent(State& st, std::string_view csrf) {
  const std::vector<OnlineVisitor> visitors = OnlineVisitors(st);
  std::string c;
  if (visitors.empty()) c.append("<p>Nobody is logged in.</p>\n");
  for (const OnlineVisitor& v : visitors) {
    c.append("<section><h3>").append(HtmlEscape(v.name)).append("</h3>\n");
    c.append(PostForm("/operator/visitors/messages/delete", csrf)).append(HiddenField("name", v.name));
    c.append("<button type=\"submit\" class=\"danger\">delete all of this visitor's messages</button></form>\n");
    c.append("<table>");
    // A negative index means that the visitor has logged in but not picked a forum yet.
    const std::string forum = v.forum >= 0 ? ForumName(st, v.forum) : "(choosing a forum)";
    c.append("<tr><th>Forum</th>").append(TableCell(forum)).append("</tr>");
    c.append("<tr><th>Idle</th>").append(TableCell(Seconds(v.idleSeconds))).append("</tr>");
    c.append("<tr><th>Address</th>").append(TableCell(v.address)).append("</tr>");
    for (size_t j = 0; j < v.loginFields.size(); ++j) {
      // The values here begin with login field 1, because field 0 is the user name, already shown
      // as the heading. So value 0 takes the label of field 1, and a field without a known label
      // is shown as "Field 1" and so on.
      const size_t field = j + 1;
      const std::string label = field < st.LoginFieldNames.size() ? st.LoginFieldNames[field] : "Field " + std::to_string(field);
      c.append("<tr><th>").append(HtmlEscape(label)).append("</th>").append(TableCell(v.loginFields[j])).append("</tr>");
    }
    c.append("</table>\n");
    c.append(PostForm("/operator/visitors/logoff", csrf)).append(HiddenField("name", v.name));
    c.append("<button type=\"submit\">Log off</button></form>\n");
    c.append(PostForm("/operator/visitors/remove", csrf)).append(HiddenField("name", v.name));
    c.append("<label>Minutes <input name=\"minutes\" inputmode=\"numeric\" size=\"5\" value=\"30\"></label>");
    c.append("<button type=\"submit\" class=\"danger\">Remove</button></form>\n");
    c.append(PostForm("/operator/visitors/mute", csrf)).append(HiddenField("name", v.name));
    c.append("<label>Minutes <input name=\"minutes\" inputmode=\"numeric\" size=\"5\" value=\"30\"></label>");
    c.append("<button type=\"submit\" class=\"danger\">Mute</button></form>\n");
    c.append(PostForm("/operator/visitors/ban", csrf)).append(HiddenField("address", v.address));
    c.append("<label>Hours (0: until lifted) <input name=\"hours\" inputmode=\"numeric\" size=\"5\" value=\"24\">"
             "</label><button type=\"submit\" class=\"danger\">Ban address</button></form>\n</section>\n");
  }
  c.append("<h3>Removals, mutes and bans</h3>\n");
  const std::vector<BanEntry> bans = Bans(st);
  if (bans.empty()) c.append("<p>None.</p>\n");
  for (const BanEntry& b : bans) {
    c.append("<section><table>");
    // The kind is worked out from the entry: the mute flag decides first, then an entry without a
    // name is a ban of an address, and one with a name is a removal.
    c.append("<tr><th>Kind</th>").append(TableCell(b.mute ? "mute" : b.name.empty() ? "ban" : "removal")).append("</tr>");
    if (!b.name.empty()) c.append("<tr><th>Name</th>").append(TableCell(b.name)).append("</tr>");
    c.append("<tr><th>Address</th>").append(TableCell(b.address)).append("</tr>");
    c.append("<tr><th>Until</th>").append(TableCell(b.untilLifted ? "lifted" : FormatDateTime(b.until, kDatePattern)));
    c.append("</tr></table>\n").append(PostForm("/operator/visitors/lift", csrf));
    // Lifting goes by the entry's number, not by its name or address, which several entries may
    // share.
    c.append(HiddenField("entry", std::to_string(b.entry))).append("<button type=\"submit\">Lift</button></form>\n");
    c.append("</section>\n");
  }
  c.append("<section><h3>Ban an address or a network</h3>\n").append(PostForm("/operator/visitors/ban", csrf));
  c.append("<label>Address or network (203.0.113.0/24, 2001:db8::/48) <input name=\"address\" required></label>");
  c.append("<label>Hours (0: until lifted) <input name=\"hours\" inputmode=\"numeric\" size=\"5\" value=\"24\">"
           "</label><button type=\"submit\" class=\"danger\">Ban address</button></form></section>\n");
  return c;
}

// The unsaved flag goes before the notice: a change that could not be written gives 500, a refused
// one 400, and anything else 200.
ConsoleResponse VisitorsPage(ConsoleCall& call, const ConsoleNotice& notice = {}, bool unsaved = false) {
  return call.Page(unsaved ? 500 : notice.refused ? 400 : 200, notice, VisitorsContent(call.st, call.csrf));
}

ConsoleResponse ShowVisitors(ConsoleCall& call) { return VisitorsPage(call); }

// A removal, ban or lift is answered as done once Palaverix.BAN holds it;
// otherwise it holds in memory only, and the operator is told why.
ConsoleResponse KeptPage(ConsoleCall& call, const std::string& done) {
  const std::string& unsaved = call.st.Banned.unsaved;
  if (unsaved.empty()) return VisitorsPage(call, {done, false});
  // The notice is marked as refused so that it stands out as an alert, although the change is in
  // force; the third argument makes the status 500 to match.
  return VisitorsPage(call,
                      {done + " It holds now, but it could not be written to " + kBanFileName + " (" + unsaved +
                           "): it is written with the next change that can be, and lost if the program ends before.",
                       true},
                      true);
}

// The log's detail of such a change, with why the file does not hold it.
std::string KeptDetail(const State& st, const std::string& detail) {
  // With a detail of "24 hours" and the reason "disk full" the log reads "24 hours; not written:
  // disk full".
  return st.Banned.unsaved.empty() ? detail : detail + "; not written: " + st.Banned.unsaved;
}

ConsoleResponse LogOffCommand(ConsoleCall& call) {
  const std::string name = call.Field("name");
  if (!LogOffVisitor(call.st, name)) return VisitorsPage(call, {"That visitor is not logged in: nothing was changed.", true});
  call.Log("LOG OFF", name);
  return VisitorsPage(call, {"Logged off.", false});
}

// A removal and a mute are kept alike, for so many minutes.
ConsoleResponse RemoveOrMute(ConsoleCall& call, bool mute) {
  const std::string name = call.Field("name");
  int minutes = 0;
  // The address is looked up before the change, because a removed visitor may no longer be among
  // those online when the log line is written.
  std::string address;
  for (const OnlineVisitor& v : OnlineVisitors(call.st))
    if (v.name == name) address = v.address;
  // Zero is refused here, while a ban takes it: a removal or a mute always has an end.
  if (!ReadCount(call.Field("minutes"), minutes) || minutes < 1) {
    return VisitorsPage(call, {"Give the minutes as a whole number, 1 or more: nothing was changed.", true});
  }
  // Both calls answer false when nobody of that name is logged in, and nothing is logged then.
  if (!(mute ? MuteVisitor(call.st, name, minutes) : RemoveVisitor(call.st, name, minutes))) {
    return VisitorsPage(call, {"That visitor is not logged in: nothing was changed.", true});
  }
  call.Log(mute ? "MUTE" : "REMOVE", name,
           KeptDetail(call.st, std::to_string(minutes) + " minutes, address " + address));
  return KeptPage(call, (mute ? "Muted for " : "Removed for ") + std::to_string(minutes) + " minutes.");
}

ConsoleResponse RemoveCommand(ConsoleCall& call) { return RemoveOrMute(call, false); }
ConsoleResponse MuteCommand(ConsoleCall& call) { return RemoveOrMute(call, true); }

ConsoleResponse BanCommand(ConsoleCall& call) {
  const std::string address = call.Field("address");
  int hours = 0;
  // 0 passes and means a ban without an end. An empty field is refused and is not taken for 0.
  if (!ReadCount(call.Field("hours"), hours)) {
    return VisitorsPage(call, {"Give the hours as a whole number (0: until lifted): nothing was changed.", true});
  }
  if (!BanAddress(call.st, address, hours)) {
    return VisitorsPage(
        call, {"That is no address, nor a network of at most /16 (IPv4) or /32 (IPv6): nothing was changed.", true});
  }
  // The address is logged trimmed and in its canonical form, so different spellings of the same
  // range read alike in the log.
  call.Log("BAN", CanonicalRange(TrimSpaces(address)),
           KeptDetail(call.st, hours == 0 ? "until lifted" : std::to_string(hours) + " hours"));
  return KeptPage(call, "Address banned.");
}

ConsoleResponse DeleteMessagesOfCommand(ConsoleCall& call) {
  const std::vector<DeletedMessage> taken = DeleteMessagesOf(call.st, call.Field("name"));
  // One log line is written for each message taken out, from the copies the deletion handed back.
  for (const DeletedMessage& d : taken) LogDeleted(call, d);
  // A visitor without stored messages is no error: the answer is "0 messages deleted." with status
  // 200.
  return VisitorsPage(call, {taken.size() == 1 ? std::string("1 message deleted.")
                                               : std::to_string(taken.size()) + " messages deleted.",
                             false});
}

ConsoleResponse LiftCommand(ConsoleCall& call) {
  int entry = 0;
  std::string whom;
  const bool read = ReadCount(call.Field("entry"), entry);
  if (read) {
    // The entry's name and address are taken down before it is lifted, since afterwards the list
    // no longer has it to tell.
    for (const BanEntry& b : Bans(call.st))
      if (b.entry == entry) whom = b.name.empty() ? b.address : b.name + ", " + b.address;
  }
  // The number is tested first, so LiftBan is never called with one that could not be read.
  if (!read || !LiftBan(call.st, entry)) {
    return VisitorsPage(call, {"No such removal, mute or ban: nothing was changed.", true});
  }
  call.Log("LIFT BAN", whom, KeptDetail(call.st, "entry " + std::to_string(entry)));
  return KeptPage(call, "Lifted.");
}

// ---- Post

std::string PostContent(State& st, std::string_view csrf, int forum) {
  // The index picks the selected entry in both lists of forums and the messages shown: the first
  // list says where to post, the second which forum to look at.
  std::string c = PostForm("/operator/post", csrf);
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
  // The message store does not grow with the forum list while the server runs. A forum added since
  // the start can have an index above the store's highest, and reading its messages would go
  // outside the store.
  if (forum < 0 || forum > st.ForumMessages.Forums()) {
    c.append("<p>This forum has no messages until the next restart.</p>\n");
    return c;
  }
  // The count is kept as text and may tell of more messages than there are slots, so it is limited
  // to what can be read.
  const int count = std::min(ReadInt(st.ForumMessages.Count(forum)), st.ForumMessages.Slots());
  c.append("<table>");
  // Slots are numbered from 1 and the newest message is in the highest one filled, so counting
  // down shows the newest first.
  for (int k = count; k >= 1; --k) {
    c.append("<tr><th>").append(HtmlEscape(WithoutTags(st.ForumMessages.at(kSender, k, forum))));
    // A message with a list of recipients went to those alone and is marked as private.
    if (!st.ForumMessages.at(kRecipients, k, forum).empty()) c.append(" (private)");
    c.append("</th>").append(TableCell(st.ForumMessages.at(kMessageText, k, forum))).append("<td>");
    c.append(PostForm("/operator/post/delete", csrf)).append(HiddenField("forum", std::to_string(forum)));
    // The form names the message by its sequence number and not by its slot, which may hold
    // another message by the time the form arrives.
    c.append(HiddenField("message", st.ForumMessages.at(kSequence, k, forum)));
    c.append("<button type=\"submit\" class=\"danger\">delete</button></form></td></tr>");
  }
  c.append("</table>\n");
  return c;
}

ConsoleResponse PostPage(ConsoleCall& call, int forum, const ConsoleNotice& notice = {}) {
  return call.Page(notice.refused ? 400 : 200, notice, PostContent(call.st, call.csrf, forum));
}

ConsoleResponse ShowPost(ConsoleCall& call) {
  // "?forum=N" picks the forum whose messages the page shows.
  std::string shown;
  // A query has the same form as a posted body, so the same reader serves. Without the field the
  // text stays empty, which ReadCount refuses.
  FormValue(call.request.query, "forum", shown);
  int forum = 0;
  // The index is set back to 0 explicitly, because a failed read can leave something in it: "2x"
  // leaves 2. A bad index shows the first forum and is not an error here.
  if (!ReadCount(shown, forum) || size_t(forum) >= call.st.live.ForumsList.size()) forum = 0;
  return PostPage(call, forum);
}

ConsoleResponse PostCommand(ConsoleCall& call) {
  State& st = call.st;
  int forum = 0;
  const std::string message = call.Field("message");
  // Without a valid index there is no forum to return to, so the answer shows forum 0.
  if (!ReadForum(call, "forum", forum)) return PostPage(call, 0, {"No such forum: nothing was posted.", true});
  // Copied before the message is posted, for the log line that follows.
  const std::string forumName = st.live.ForumsList[size_t(forum)];
  if (message.empty()) return PostPage(call, forum, {"Type the message first: nothing was posted.", true});
  if (!PostAsOperator(st, forum, st.live.AdminUserName, message)) {
    return PostPage(call, forum, {"The message could not be stored: nothing was posted.", true});
  }
  // The log gets the first 200 bytes of the message; the forum keeps what was posted.
  call.Log("POST", forumName, message.substr(0, kLoggedMessage));
  return PostPage(call, forum, {"Posted.", false});
}

ConsoleResponse DeleteMessageCommand(ConsoleCall& call) {
  int forum = 0, number = 0;
  if (!ReadForum(call, "forum", forum)) return PostPage(call, 0, {"No such forum: nothing was deleted.", true});
  DeletedMessage d;
  // The deletion fills d with the message it took out, which is the only place the log can get its
  // sender and text from afterwards.
  if (!ReadCount(call.Field("message"), number) || !DeleteForumMessage(call.st, forum, number, &d)) {
    return PostPage(call, forum, {"No such message: nothing was deleted.", true});
  }
  LogDeleted(call, d);
  return PostPage(call, forum, {"Message deleted.", false});
}

// ---- Settings

std::vector<std::string> Split(const std::string& text, std::string_view by) {
  // Gives the pieces between the separators, empty ones included: "A / B / C" split by " / " gives
  // three, and a text without the separator gives itself. The separator must not be empty, or the
  // search would never move on.
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at = text.find(by); at != std::string::npos; at = text.find(by, from)) {
    parts.push_back(text.substr(from, at - from));
    from = at + by.size();
  }
  parts.push_back(text.substr(from));
  return parts;
}

const char* PlaceTitle(Place place) {
  switch (place) {
    case Place::kServerSetup: return "Server Setup";
    case Place::kOptions: return "Options";
    case Place::kForumDetail: return "Forum Detail";
    // Places that have no tab of their own get an empty title.
    default: return "";
  }
}

// Draws the settings that can be changed while running as one form, then the login fields with
// their own small forms, then the settings that are only shown, and last the buttons for saving
// and restarting. Changing and saving are separate steps: the first form alters the running
// server, and only the save command writes the file.
std::string SettingsContent(State& st, std::string_view csrf) {
  std::string c = PostForm("/operator/settings", csrf);
  // The rows the window shows, under the names of its tabs, in the
  // order of the tabs.
  for (const Place place : {Place::kServerSetup, Place::kOptions, Place::kForumDetail}) {
    c.append("<h3>").append(PlaceTitle(place)).append("</h3>");
    for (const LiveSettingKey& k : WindowSettingKeys()) {
      // The list of keys is walked once for each tab, and rows of other tabs are passed over,
      // which groups them while keeping their order.
      if (k.row->place != place) continue;
      const std::string value = LiveSettingText(st, k.key);
      const std::string caption = HtmlEscape(WithoutAccelerators(k.caption));
      // A check box can send only two values. A choice of several, a row with three states, and a
      // box that holds "2" at the moment are therefore drawn as a list, so that the present value
      // can be shown and sent back.
      if (k.kind == LiveSettingKey::kChoice || (k.kind == LiveSettingKey::kCheck && value == "2") ||
          k.row->form == ValueForm::kThreeState) {
        // The log option's three buttons, and a box with a greyed state.
        const std::vector<std::string> choices =
            k.kind == LiveSettingKey::kChoice ? Split(WithoutAccelerators(k.caption), " / ")
                                              : std::vector<std::string>{"No", "Yes", "Greyed: the first brackets only"};
        // The caption of a choice is made up of the names of its options, so it cannot serve as
        // the label and a fixed word is used.
        c.append("<label>").append(k.kind == LiveSettingKey::kChoice ? "Logging" : caption);
        c.append(" <select name=\"").append(k.key).append("\">");
        for (size_t n = 0; n < choices.size(); ++n) {
          c.append("<option value=\"").append(std::to_string(n)).append("\"");
          // An option's value is its position, compared as text with the setting: a setting of "1"
          // selects the second option.
          if (value == std::to_string(n)) c.append(" selected");
          c.append(">").append(HtmlEscape(choices[n])).append("</option>");
        }
        c.append("</select></label>");
      } else if (k.kind == LiveSettingKey::kCheck) {
        // An unticked box sends nothing, which would look like a field left out. The hidden 0
        // stands in for it, and a ticked box sends its 1 after the 0, where FormValue takes the
        // last. The hidden field must therefore stay in front.
        c.append(HiddenField(k.key, "0")).append("<label class=\"check\"><input type=\"checkbox\" name=\"");
        c.append(k.key).append("\" value=\"1\"");
        if (value == "1") c.append(" checked");
        c.append("> ").append(caption).append("</label>");
      } else {
        c.append("<label>").append(caption).append(" <input name=\"").append(k.key).append("\" value=\"");
        c.append(HtmlEscape(value)).append("\"");
        // A limit of 0 means none. This only restrains typing in the browser; the value is checked
        // again when the form arrives.
        if (k.row->boxLimit > 0) c.append(" maxlength=\"").append(std::to_string(k.row->boxLimit)).append("\"");
        c.append("></label>");
      }
    }
  }
  c.append("<h3>File menu</h3>");
  // The same pair of fields as for the other boxes, with the hidden 0 first.
  c.append(HiddenField("SHUTDOWN", "0")).append("<label class=\"check\"><input type=\"checkbox\" name=\"SHUTDOWN\" value=\"1\"");
  if (st.live.SHUTDOWN) c.append(" checked");
  c.append("> Server Shutdown (accept no new connections)</label>");
  c.append("<button type=\"submit\">Change</button></form>\n");

  c.append("<h3>Login Fields</h3>\n<table>");
  for (size_t f = 0; f < st.live.LoginFieldsList.size(); ++f) {
    c.append("<tr>").append(TableCell(st.live.LoginFieldsList[f])).append("<td>");
    // The first field is the user name, which must stay, so it gets no button; the command refuses
    // it as well.
    if (f > 0) {
      c.append(PostForm("/operator/settings/fields/delete", csrf)).append(HiddenField("field", std::to_string(f)));
      c.append("<button type=\"submit\" class=\"danger\">Delete Login Field</button></form>");
    }
    c.append("</td></tr>");
  }
  c.append("</table>\n").append(PostForm("/operator/settings/fields/add", csrf));
  c.append("<label>Type New Field Name <input name=\"name\"></label><button type=\"submit\">Add Field</button></form>\n");
  c.append("<p class=\"quiet\">Changes of the login fields take effect after Save Settings and a new start of "
           "the program.</p>\n");

  c.append("<h3>In the settings file only</h3>\n<div class=\"scroll\"><table><tr><th>Key</th><th>Value</th></tr>");
  for (const SettingsKey& row : SettingsKeys()) {
    // Leaves the rows that belong to the file alone: those with a place in the window are shown
    // above, and numbered rows and rows not kept in the file are skipped.
    if (row.place != Place::kFile || row.numbered() || !row.inFile) continue;
    const std::string value = SettingText(st, row);
    c.append("<tr id=\"").append(FormName(row)).append("\">").append(TableCell(row.name));
    // An empty text is shown as the default and not as an empty cell.
    c.append(value.empty() ? "<td class=\"quiet\">(the default)</td>" : TableCell(value)).append("</tr>");
  }
  c.append("</table></div>\n<p class=\"quiet\">Change these in Palaverix.INI; they take effect at the next start "
           "of the program.</p>\n");

  c.append("<h3>Save and restart</h3>\n").append(PostForm("/operator/settings/save", csrf));
  c.append("<button type=\"submit\">Save Settings</button></form>\n");
  c.append(PostForm("/operator/restart", csrf)).append("<button type=\"submit\" class=\"danger\">Restart Server</button>");
  c.append("</form>\n<p class=\"quiet\">A restart logs every visitor out, empties every forum and ends this "
           "session.</p>\n");
  return c;
}

// A refusal normally means bad input and gives 400; a caller whose failure lies with the server
// passes another status.
ConsoleResponse SettingsPage(ConsoleCall& call, const ConsoleNotice& notice = {}, int refusedStatus = 400) {
  return call.Page(notice.refused ? refusedStatus : 200, notice, SettingsContent(call.st, call.csrf));
}

ConsoleResponse ShowSettings(ConsoleCall& call) { return SettingsPage(call); }

ConsoleResponse ChangeSettingsCommand(ConsoleCall& call) {
  State& st = call.st;
  const std::string& body = call.request.body;
  // Every value is checked by its row first: one that is refused
  // changes nothing, the others included.
  std::vector<std::pair<std::string, std::string>> changes;
  std::string refused;
  for (const LiveSettingKey& k : WindowSettingKeys()) {
    std::string value;
    // A field that is missing or equal to the present value is no change. A form with only a few
    // of the settings therefore leaves the others alone, and sending the page back unaltered logs
    // nothing.
    if (!FormValue(body, k.key, value) || value == LiveSettingText(st, k.key)) continue;
    if (const std::string why = LiveSettingProblem(st, k.key, value); !why.empty()) {
      // The reasons are gathered from all the fields, parted by "; ", so the operator sees
      // everything to be corrected at once.
      refused.append(refused.empty() ? "" : "; ").append(k.key).append(": ").append(why);
    } else {
      changes.emplace_back(k.key, value);
    }
  }
  std::string shutdown;
  // An empty value counts as not given and leaves the shutdown switch as it is.
  const bool shutdownGiven = FormValue(body, "SHUTDOWN", shutdown) && !shutdown.empty();
  if (shutdownGiven && shutdown != "0" && shutdown != "1") {
    refused.append(refused.empty() ? "" : "; ").append("SHUTDOWN: not 0 or 1");
  }
  if (!refused.empty()) return SettingsPage(call, {"Nothing was changed: " + refused + ".", true});
  std::string changed;
  for (const auto& [key, value] : changes) {
    // A setting that was not taken over is neither logged nor named in the answer.
    if (!SetLiveSetting(st, key, value)) continue;
    call.Log("SETTING", key, value);
    changed.append(changed.empty() ? "" : ", ").append(key);
  }
  // Compared with the switch as it stands, so sending the same state again does nothing and is not
  // logged.
  if (shutdownGiven && (shutdown == "1") != st.live.SHUTDOWN) {
    SetShutdown(st, shutdown == "1");
    call.Log("SETTING", "SHUTDOWN", shutdown);
    changed.append(changed.empty() ? "" : ", ").append("SHUTDOWN");
  }
  return SettingsPage(call, {changed.empty() ? "Nothing was changed." : "Changed: " + changed + ".", false});
}

ConsoleResponse AddLoginFieldCommand(ConsoleCall& call) {
  const std::string name = call.Field("name");
  AddLoginField(call.st, name);
  call.Log("ADD LOGIN FIELD", name);
  return SettingsPage(
      call, {"Login field added. For it to take effect: Save Settings, then start the program again.", false});
}

ConsoleResponse DeleteLoginFieldCommand(ConsoleCall& call) {
  State& st = call.st;
  int field = 0;
  const bool read = ReadCount(call.Field("field"), field);
  // The name is copied before the deletion, after which the index may mean another field.
  const std::string name =
      read && size_t(field) < st.live.LoginFieldsList.size() ? st.live.LoginFieldsList[size_t(field)] : "";
  // The result of the read is tested together with the 0, because a failed read can leave 0 in the
  // variable and would otherwise be answered as an attempt on the user name.
  if (read && field == 0) return SettingsPage(call, {"You cannot delete the UserName Login Field!", true});
  if (!read || !DeleteLoginField(st, field)) return SettingsPage(call, {"No such login field: nothing was changed.", true});
  call.Log("DELETE LOGIN FIELD", name, "field " + std::to_string(field));
  return SettingsPage(
      call, {"Login field deleted. For it to take effect: Save Settings, then start the program again.", false});
}

ConsoleResponse SaveSettingsCommand(ConsoleCall& call) {
  // A failed save is logged too, and answered with 500, since nothing was wrong with the request.
  if (!SaveLiveSettings(call.st)) {
    call.Log("SAVE SETTINGS FAILED", {});
    return SettingsPage(call, {"The settings could not be saved; the file stays as it was.", true}, 500);
  }
  call.Log("SAVE SETTINGS", {});
  return SettingsPage(call, {"Settings saved.", false});
}

ConsoleResponse RestartCommand(ConsoleCall& call) {
  // The log line is written before the restart is asked for, so the action is on record whatever
  // follows.
  call.Log("RESTART", {});
  call.Restart();
  // This page is built directly with its own short content, because the state that the settings
  // page would show is about to be replaced.
  return call.Page(200, {"The server restarts now. Every session ends with it.", false},
                   "<p><a href=\"/operator/\">Sign in again</a></p>\n");
}

// ---- Log

std::string LogContent() {
  // Without an argument the last 200 lines are read, oldest first; the loop below walks them
  // backwards to put the newest on top.
  const auto lines = LastOperatorLogLines();
  if (lines.empty()) return "<p>Nothing has been done in the console yet.</p>\n";
  std::string c = "<div class=\"scroll\"><table><tr><th>Time</th><th>Address</th><th>Action</th><th>To</th>"
                  "<th>Detail</th></tr>";
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    c.append("<tr>");
    // A row has as many cells as its line has fields, and TableCell escapes each of them, since
    // names and messages typed by visitors can be among them.
    for (const std::string& field : *it) c.append(TableCell(field));
    c.append("</tr>");
  }
  // The number shown is that of the lines read, which is below 200 while the log is short.
  c.append("</table></div>\n<p class=\"quiet\">The last ").append(std::to_string(lines.size()));
  c.append(" lines of PalaverixOperator.LOG, newest first.</p>\n");
  return c;
}

ConsoleResponse ShowLog(ConsoleCall& call) { return call.Page(200, {}, LogContent()); }

using enum RouteAccess;

// Method, path, handler, the page's title, whether the menu has it (in
// this order), who may ask.
constexpr ConsoleRoute kRoutes[] = {
    {"GET", "/operator/", OverviewPage, "Overview", true},
    {"POST", "/operator/signin", nullptr, "Sign in", false, kSignIn},
    {"POST", "/operator/signout", SignOut, "Sign in"},
    {"GET", "/operator/forums", ShowForums, "Forums", true},
    {"POST", "/operator/forums/add", AddForumCommand, "Forums"},
    {"POST", "/operator/forums/delete", DeleteForumCommand, "Forums"},
    {"POST", "/operator/forums/change", ChangeForumCommand, "Forums"},
    {"POST", "/operator/forums/rename", RenameForumCommand, "Forums"},
    {"GET", "/operator/visitors", ShowVisitors, "Visitors", true},
    {"POST", "/operator/visitors/logoff", LogOffCommand, "Visitors"},
    {"POST", "/operator/visitors/remove", RemoveCommand, "Visitors"},
    {"POST", "/operator/visitors/mute", MuteCommand, "Visitors"},
    {"POST", "/operator/visitors/ban", BanCommand, "Visitors"},
    {"POST", "/operator/visitors/lift", LiftCommand, "Visitors"},
    {"POST", "/operator/visitors/messages/delete", DeleteMessagesOfCommand, "Visitors"},
    {"GET", "/operator/post", ShowPost, "Post", true},
    {"POST", "/operator/post", PostCommand, "Post"},
    {"POST", "/operator/post/delete", DeleteMessageCommand, "Post"},
    {"GET", "/operator/settings", ShowSettings, "Settings", true},
    {"POST", "/operator/settings", ChangeSettingsCommand, "Settings"},
    {"POST", "/operator/settings/fields/add", AddLoginFieldCommand, "Settings"},
    {"POST", "/operator/settings/fields/delete", DeleteLoginFieldCommand, "Settings"},
    {"POST", "/operator/settings/save", SaveSettingsCommand, "Settings"},
    {"POST", "/operator/restart", RestartCommand, "Restarting"},
    {"GET", "/operator/log", ShowLog, "Log", true},
    {"GET", kOverviewScriptPath, OverviewScriptFile, {}, false, kOpen},
    {"", "/metrics", MetricsFile, {}, false, kOpen},
};

}  // namespace

// The span refers to a constant array that lives as long as the program, so callers may keep it.
// ConsolePage draws the menu from it, which makes the order of the rows the order of the menu.
std::span<const ConsoleRoute> ConsoleRoutes() { return kRoutes; }

}  // namespace pvx
