#include "console/console.h"

#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <utility>

#include "chat/messages.h"
#include "chat/moderation.h"
#include "chat/operator_commands.h"
#include "core/ban_file.h"
#include "core/live_settings.h"
#include "net/remote_host.h"
#include "console/operator_log.h"
#include "console/metrics.h"
#include "console/pages.h"
#include "base/address.h"
#include "base/secrets.h"
#include "base/text.h"
#include "core/test_timings.h"

namespace pvx {

namespace {

enum class Method { kGet, kPost };

struct Route {
  const char* path;
  Method method;
};
constexpr Route kRoutes[] = {
    {"/operator/", Method::kGet},
    {"/operator/signin", Method::kPost},
    {"/operator/signout", Method::kPost},
    {"/operator/forums", Method::kGet},
    {"/operator/forums/add", Method::kPost},
    {"/operator/forums/delete", Method::kPost},
    {"/operator/forums/change", Method::kPost},
    {"/operator/forums/rename", Method::kPost},
    {"/operator/visitors", Method::kGet},
    {"/operator/visitors/logoff", Method::kPost},
    {"/operator/visitors/remove", Method::kPost},
    {"/operator/visitors/mute", Method::kPost},
    {"/operator/visitors/ban", Method::kPost},
    {"/operator/visitors/lift", Method::kPost},
    {"/operator/visitors/messages/delete", Method::kPost},
    {"/operator/post", Method::kGet},
    {"/operator/post", Method::kPost},
    {"/operator/post/delete", Method::kPost},
    {"/operator/settings", Method::kGet},
    {"/operator/settings", Method::kPost},
    {"/operator/settings/fields/add", Method::kPost},
    {"/operator/settings/fields/delete", Method::kPost},
    {"/operator/settings/save", Method::kPost},
    {"/operator/restart", Method::kPost},
    {"/operator/log", Method::kGet},
};

// The longest message written whole into the operator's log.
constexpr size_t kLoggedMessage = 200;

const char* StatusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Error";
  }
}

bool KnownPath(std::string_view path) {
  for (const Route& r : kRoutes)
    if (path == r.path) return true;
  return false;
}

bool Allowed(std::string_view path, Method method) {
  for (const Route& r : kRoutes)
    if (path == r.path && r.method == method) return true;
  return false;
}

// A whole number of the form: digits only, at most nine of them.
bool ReadCount(const std::string& text, int& value) {
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

std::string Field(std::string_view form, std::string_view name) {
  std::string value;
  FormValue(form, name, value);
  return value;
}
std::string Field(const ConsoleRequest& r, std::string_view name) { return Field(r.body, name); }

bool WellFormedToken(std::string_view token) {
  if (token.size() != 64) return false;
  for (const char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool IsHttps(std::string_view proto) {
  if (proto.size() != 5) return false;
  for (size_t i = 0; i < 5; ++i) {
    char c = proto[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != "https"[i]) return false;
  }
  return true;
}

#ifdef PALAVERIX_FAULT_INJECTION
// A test build's switch: PALAVERIX_TEST_CONSOLE_THROW=<path> has the console
// fail with an exception at every request for that path.
bool ThrowsForTest(std::string_view path) {
  static const std::string failing = [] {
    const char* v = std::getenv("PALAVERIX_TEST_CONSOLE_THROW");
    return std::string(v != nullptr ? v : "");
  }();
  return !failing.empty() && path == failing;
}
#endif

}  // namespace

std::string ConsoleResponse::Text() const {
  std::string text = "HTTP/1.0 " + std::to_string(status) + " " + StatusText(status) + "\r\n";
  text.append("Content-Type: ").append(contentType).append("\r\n");
  text.append("Cache-Control: no-store\r\n");
  text.append("Content-Security-Policy: default-src 'none'; script-src 'self'; connect-src 'self'; "
              "style-src 'unsafe-inline'; form-action 'self'; "
              "frame-ancestors 'none'; base-uri 'none'\r\n");
  text.append("X-Content-Type-Options: nosniff\r\n");
  text.append("X-Frame-Options: DENY\r\n");
  text.append("Referrer-Policy: no-referrer\r\n");
  for (const std::string& cookie : setCookies) text.append("Set-Cookie: ").append(cookie).append("\r\n");
  if (!location.empty()) text.append("Location: ").append(location).append("\r\n");
  text.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  text.append("Connection: close\r\n\r\n").append(body);
  return text;
}

// One request as it is being answered.
struct Console::Call {
  const ConsoleRequest& request;
  ConsoleTime now;
  std::string address;  // the operator's: the peer, or the one a trusted proxy names
  bool secure = false;  // came over https through a trusted proxy
  std::string token;    // the session's, once found
  std::string csrf;
  std::vector<std::string> setCookies;

  std::string Cookie(std::string_view name, std::string_view value, bool expire = false) const {
    std::string cookie(name);
    cookie.append("=").append(value).append("; Path=/operator/; HttpOnly; SameSite=Strict");
    if (expire) cookie.append("; Max-Age=0");
    if (secure) cookie.append("; Secure");
    return cookie;
  }
  ConsoleResponse Page(int status, std::string_view title, const ConsoleNotice& notice, std::string_view content) {
    ConsoleResponse response;
    response.status = status;
    response.setCookies = std::move(setCookies);
    response.body = ConsolePage(title, csrf, notice, content);
    return response;
  }
};

Console::Console(State& st, std::function<void()> restart, std::function<std::string()> randomToken,
                 PasswordCheck check)
    : st_(st),
      restart_(std::move(restart)),
      sessions_(randomToken ? randomToken : std::function<std::string()>(RandomToken)),
      randomToken_(randomToken ? std::move(randomToken) : std::function<std::string()>(RandomToken)),
      check_(check ? std::move(check) : PasswordCheck([](const std::string& hash, const std::string& password,
                                                           const std::function<void(bool)>& done) {
        done(OperatorPasswordMatches(hash, password));
      })) {}

void Console::Log(const Call& call, std::string_view action, std::string_view whom, std::string_view detail) {
  LogOperatorAction(st_, log_, call.address, action, whom, detail);
}

void Console::LogDeleted(const Call& call, const DeletedMessage& d) {
  const std::string forumName =
      size_t(d.forum) < st_.live.ForumsList.size() ? st_.live.ForumsList[size_t(d.forum)] : std::string();
  Log(call, "DELETE MESSAGE", WithoutTags(d.sender),
      forumName + ", message " + std::to_string(d.number) + ": " + d.text.substr(0, kLoggedMessage));
}

ConsoleResponse Console::SignInPage(Call& call, int status, const std::string& notice) {
  // The sign-in form carries the token of its own cookie: a form posted
  // from another site carries neither.
  std::string token = CookieValue(call.request.cookie, kSignInCookie);
  if (!WellFormedToken(token)) {
    token = randomToken_();
    call.setCookies.push_back(call.Cookie(kSignInCookie, token));
  }
  ConsoleResponse response;
  response.status = status;
  response.setCookies = std::move(call.setCookies);
  response.body = ConsolePage("Sign in", {}, {notice, status != 200}, SignInContent(token));
  return response;
}

void Console::SignIn(Call& call, ConsoleAnswer answer) {
  const ConsoleRequest& r = call.request;
  const std::string cookieToken = CookieValue(r.cookie, kSignInCookie);
  const std::string formToken = Field(r, "csrf");
  if (!WellFormedToken(cookieToken) || !SameSecret(cookieToken, formToken)) {
    answer(SignInPage(call, 403, "The sign-in form was out of date or came from elsewhere. Sign in again."));
    return;
  }
  const SignInBudget::Guess guess = signIns_.Take(call.address, call.now, SignInMinuteMs(st_.live));
  if (guess.why != SignInBudget::Why::kTaken) {
    const int64_t seconds = (guess.waitMs + 999) / 1000;
    const std::string wait = std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
    const bool own = guess.why == SignInBudget::Why::kAddress;
    // Refusals cost nothing, so that they may come by the thousand: one
    // line a minute tells them, with how many there were.
    ++refusedUnlogged_;
    if (!refusalLogged_ || MsSince(refusalLoggedAt_, call.now) >= SignInMinuteMs(st_.live)) {
      Log(call, "SIGN IN REFUSED", {},
          std::string(own ? "failed sign-ins from the address" : "sign-ins past the budget") + "; wait " + wait +
              (refusedUnlogged_ > 1 ? "; " + std::to_string(refusedUnlogged_) + " refused since the last such line"
                                    : std::string()));
      refusedUnlogged_ = 0;
      refusalLogged_ = true;
      refusalLoggedAt_ = call.now;
    }
    answer(SignInPage(call, 429,
                      (own ? "Too many failed sign-ins from your address: wait "
                           : "Too many sign-ins are being tried at the moment: wait ") +
                          wait + " before you try again."));
    return;
  }
  const std::string password = Field(r, "password");
  const std::string hash = st_.live.OperatorPassword;
  if (hash.empty() || password.empty()) {
    answer(SignedIn(call, hash, false));
    return;
  }
  // The check may answer later, from the event loop: what it needs is
  // copied, and the console looked at again when it answers.
  auto later = std::make_shared<std::pair<ConsoleRequest, ConsoleAnswer>>(r, std::move(answer));
  const std::string address = call.address;
  const bool secure = call.secure;
  // A check that cannot be started counts as a failure, so that the
  // guess it took is settled.
  struct Unsettled {
    SignInBudget& budget;
    const Call& call;
    bool settled = false;
    ~Unsettled() {
      if (!settled) budget.Settle(call.address, call.now, true);
    }
  } unsettled{signIns_, call};
  check_(hash, password, [this, alive = std::weak_ptr<int>(alive_), later, address, secure, hash](bool matched) {
    if (alive.expired()) return;
    std::string what;
    try {
      Call done{later->first, {CivilSeconds(st_.host->Now()), st_.host->TickMs()}, address, secure, {}, {}, {}};
      later->second(SignedIn(done, hash, matched));
      return;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "an unknown error";
    }
    later->second(Failed(later->first, what));
  });
  unsettled.settled = true;
}

ConsoleResponse Console::SignedIn(Call& call, const std::string& hash, bool matched) {
  // The hash may have changed while the check ran: only the one in force
  // now signs in.
  const bool right = matched && !hash.empty() && hash == st_.live.OperatorPassword;
  signIns_.Settle(call.address, call.now, !right);
  if (!right) {
    Log(call, "SIGN IN FAILED", {}, "wrong password");
    return SignInPage(call, 403, "Wrong password.");
  }
  const std::string token = sessions_.Open(call.now);
  Log(call, "SIGN IN", {});
  ConsoleResponse response;
  response.status = 303;
  response.location = "/operator/";
  response.setCookies.push_back(call.Cookie(kSessionCookie, token));
  response.setCookies.push_back(call.Cookie(kSignInCookie, "", true));
  response.body = ConsolePage("Sign in", {}, {"Signed in.", false}, "<p><a href=\"/operator/\">Overview</a></p>\n");
  return response;
}

void Console::Handle(const ConsoleRequest& r, ConsoleAnswer answer) {
  // A handler that fails answers so, and the server goes on; what the
  // handler did before it failed stands. The answer is given once.
  auto answered = std::make_shared<bool>(false);
  ConsoleAnswer once = [answer = std::move(answer), answered](ConsoleResponse response) {
    if (*answered) return;
    *answered = true;
    answer(std::move(response));
  };
  std::string what;
  try {
    Call call{r, {CivilSeconds(st_.host->Now()), st_.host->TickMs()}, {}, false, {}, {}, {}};
    call.address = r.fromTrustedProxy && !r.forwardedFor.empty() ? r.forwardedFor : r.peer;
    call.secure = r.fromTrustedProxy && IsHttps(r.forwardedProto);
    if (r.path == "/operator/signin" && r.method == "POST") {
      SignIn(call, once);
    } else {
      once(Respond(call));
    }
    return;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "an unknown error";
  }
  if (!*answered) once(Failed(r, what));
}

ConsoleResponse Console::Failed(const ConsoleRequest& r, const std::string& what) {
  try {
    const std::string& from = r.fromTrustedProxy && !r.forwardedFor.empty() ? r.forwardedFor : r.peer;
    LogOperatorAction(st_, log_, from, "FAILED", r.path.substr(0, 100), what);
    ConsoleResponse response;
    response.status = 500;
    response.body = ConsolePage("Failed", {},
                                {"This request could not be answered (" + what + "). The server runs on; "
                                 "look at the pages again before you repeat it.",
                                 true},
                                "<p><a href=\"/operator/\">Overview</a></p>\n");
    return response;
  } catch (...) {
    ConsoleResponse response;
    response.status = 500;
    return response;
  }
}

ConsoleResponse Console::Respond(Call& call) {
  const ConsoleRequest& r = call.request;
  if (r.path == "/metrics") return Metrics(call);
  if (r.path == kOverviewScriptPath && r.method == "GET") {
    ConsoleResponse response;
    response.contentType = "text/javascript; charset=utf-8";
    response.body = OverviewScript();
    return response;
  }
  if (!KnownPath(r.path)) {
    if (r.path == "/operator") {
      ConsoleResponse response;
      response.status = 303;
      response.location = "/operator/";
      response.body = ConsolePage("Moved", {}, {}, "<p><a href=\"/operator/\">The console</a></p>\n");
      return response;
    }
    return call.Page(404, "No such page", {}, "<p><a href=\"/operator/\">The console</a></p>\n");
  }
  const bool isPost = r.method == "POST";
  const std::string token = CookieValue(r.cookie, kSessionCookie);
  const ConsoleSessions::Session* session = token.empty() ? nullptr : sessions_.Find(token, call.now);
  if (session == nullptr) {
    if (!token.empty()) call.setCookies.push_back(call.Cookie(kSessionCookie, "", true));
    return SignInPage(call, 200, token.empty() ? std::string() : "Your session has ended. Sign in again.");
  }
  call.token = token;
  call.csrf = session->csrf;
  if (!Allowed(r.path, isPost ? Method::kPost : Method::kGet) || (!isPost && r.method != "GET")) {
    return call.Page(405, "Not allowed", {"This page is not for that kind of request: nothing was changed.", true},
                     "<p><a href=\"/operator/\">Overview</a></p>\n");
  }
  if (isPost && !SameSecret(call.csrf, Field(r, "csrf"))) {
    return call.Page(403, "Refused",
                     {"This form did not carry this session's token: nothing was changed. "
                      "Open the page again and repeat.",
                      true},
                     "<p><a href=\"/operator/\">Overview</a></p>\n");
  }
  return Route(call);
}

// Read by a monitoring system from MetricsAddress= (the connection's own
// peer: a proxy's header does not count), or by a signed-in operator.
ConsoleResponse Console::Metrics(Call& call) {
  const ConsoleRequest& r = call.request;
  ConsoleResponse response;
  response.contentType = "text/plain; charset=utf-8";
  if (r.method != "GET") {
    response.status = 405;
    response.body = "Only GET reads the metrics.\n";
    return response;
  }
  const std::string token = CookieValue(r.cookie, kSessionCookie);
  const bool signedIn = !token.empty() && sessions_.Find(token, call.now) != nullptr;
  if (!signedIn && !AddressInList(SettingValue(st_.live, "MetricsAddress="), r.peer)) {
    response.status = 403;
    response.body = "Sign in to the console, or read the metrics from an address of MetricsAddress=.\n";
    return response;
  }
  response.contentType = kMetricsContentType;
  response.body = MetricsText(st_);
  return response;
}

ConsoleResponse Console::Route(Call& call) {
  const ConsoleRequest& r = call.request;
#ifdef PALAVERIX_FAULT_INJECTION
  if (ThrowsForTest(r.path)) throw std::runtime_error("a fault injected by a test");
#endif
  const std::string& path = r.path;
  const bool isPost = r.method == "POST";
  const auto bad = [&](std::string_view title, const std::string& why, const std::string& content) {
    return call.Page(400, title, {why, true}, content);
  };

  if (path == "/operator/") return call.Page(200, "Overview", {}, OverviewContent(st_));
  if (path == "/operator/log") return call.Page(200, "Log", {}, LogContent());

  if (path == "/operator/signout") {
    sessions_.Close(call.token);
    Log(call, "SIGN OUT", {});
    call.setCookies.push_back(call.Cookie(kSessionCookie, "", true));
    call.csrf.clear();
    return SignInPage(call, 200, "Signed out.");
  }

  if (path.starts_with("/operator/forums")) {
    ConsoleNotice notice;
    int forum = -1;
    std::string name;
    const bool named = FormValue(r.body, "name", name);
    const auto current = [&](int f) {
      return f >= 0 && size_t(f) < st_.live.ForumsList.size() ? st_.live.ForumsList[size_t(f)] : std::string();
    };
    if (path == "/operator/forums/add") {
      switch (AddForum(st_, name)) {
        case ForumAdd::kAdded:
          Log(call, "ADD FORUM", name);
          notice = {"Forum added.", false};
          break;
        case ForumAdd::kEmptyName: notice = {"Type the new forum's name first.", true}; break;
        case ForumAdd::kListFull: notice = {"The forum list is full: delete a forum first.", true}; break;
      }
    } else if (path == "/operator/forums/delete" || path == "/operator/forums/change" ||
               path == "/operator/forums/rename") {
      if (!ReadCount(Field(r, "forum"), forum) || size_t(forum) >= st_.live.ForumsList.size()) {
        return bad("Forums", "No such forum: nothing was changed.", ForumsContent(st_, call.csrf));
      }
      const std::string forumName = current(forum);
      if (named && name != forumName) {
        notice = {"The forum list changed meanwhile: nothing was changed. Look at the list again.", true};
      } else if (path == "/operator/forums/delete") {
        switch (DeleteForum(st_, forum)) {
          case ForumDelete::kDeleted:
            Log(call, "DELETE FORUM", forumName, "forum " + std::to_string(forum));
            notice = {"Forum deleted. Its visitors are in the Main Forum now.", false};
            break;
          case ForumDelete::kMainForum: notice = {"Sorry!  You cannot delete the Main Forum", true}; break;
          case ForumDelete::kNoSuchForum: notice = {"No such forum: nothing was changed.", true}; break;
        }
      } else if (path == "/operator/forums/rename") {
        const std::string newName = Field(r, "newname");
        if (RenameForum(st_, forum, newName)) {
          Log(call, "RENAME FORUM", forumName, "to " + newName);
          notice = {"Forum renamed.", false};
        } else {
          notice = {"Type the forum's new name first.", true};
        }
      } else {
        const std::string before = size_t(forum) < st_.ForumPasswords.size() ? st_.ForumPasswords[size_t(forum)] : "";
        const std::string password = Field(r, "password");
        if (ChangeForum(st_, forum, Field(r, "capacity"), password)) {
          const int capacity = size_t(forum) < st_.ForumMax.size() ? st_.ForumMax[size_t(forum)] : 0;
          const char* change = password == before ? "password kept" : password.empty() ? "password removed"
                                                                                       : "password changed";
          Log(call, "CHANGE FORUM", forumName, "capacity " + std::to_string(capacity) + ", " + change);
          notice = {"Forum changed.", false};
        } else {
          notice = {"No such forum: nothing was changed.", true};
        }
      }
    } else if (isPost) {
      return call.Page(404, "No such page", {}, {});
    }
    return call.Page(notice.refused ? 400 : 200, "Forums", notice, ForumsContent(st_, call.csrf));
  }

  if (path.starts_with("/operator/visitors")) {
    ConsoleNotice notice;
    // A removal, ban or lift is answered as done once Palaverix.BAN holds
    // it; otherwise it holds in memory only, and the operator is told why.
    bool unsaved = false;
    const auto kept = [&](std::string done) -> ConsoleNotice {
      if (st_.Banned.unsaved.empty()) return {std::move(done), false};
      unsaved = true;
      return {done + " It holds now, but it could not be written to " + kBanFileName + " (" + st_.Banned.unsaved +
                  "): it is written with the next change that can be, and lost if the program ends before.",
              true};
    };
    const auto keptDetail = [&](std::string detail) {
      return st_.Banned.unsaved.empty() ? detail : detail + "; not written: " + st_.Banned.unsaved;
    };
    if (path == "/operator/visitors/logoff") {
      const std::string name = Field(r, "name");
      if (LogOffVisitor(st_, name)) {
        Log(call, "LOG OFF", name);
        notice = {"Logged off.", false};
      } else {
        notice = {"That visitor is not logged in: nothing was changed.", true};
      }
    } else if (path == "/operator/visitors/remove" || path == "/operator/visitors/mute") {
      // A removal and a mute are kept alike, for so many minutes.
      const bool mute = path == "/operator/visitors/mute";
      const std::string name = Field(r, "name");
      int minutes = 0;
      std::string address;
      for (const OnlineVisitor& v : OnlineVisitors(st_))
        if (v.name == name) address = v.address;
      if (!ReadCount(Field(r, "minutes"), minutes) || minutes < 1) {
        notice = {"Give the minutes as a whole number, 1 or more: nothing was changed.", true};
      } else if (mute ? MuteVisitor(st_, name, minutes) : RemoveVisitor(st_, name, minutes)) {
        Log(call, mute ? "MUTE" : "REMOVE", name, keptDetail(std::to_string(minutes) + " minutes, address " + address));
        notice = kept((mute ? "Muted for " : "Removed for ") + std::to_string(minutes) + " minutes.");
      } else {
        notice = {"That visitor is not logged in: nothing was changed.", true};
      }
    } else if (path == "/operator/visitors/ban") {
      const std::string address = Field(r, "address");
      int hours = 0;
      if (!ReadCount(Field(r, "hours"), hours)) {
        notice = {"Give the hours as a whole number (0: until lifted): nothing was changed.", true};
      } else if (BanAddress(st_, address, hours)) {
        Log(call, "BAN", CanonicalRange(TrimSpaces(address)), keptDetail(hours == 0 ? "until lifted" : std::to_string(hours) + " hours"));
        notice = kept("Address banned.");
      } else {
        notice = {"That is no address, nor a network of at most /16 (IPv4) or /32 (IPv6): nothing was changed.", true};
      }
    } else if (path == "/operator/visitors/messages/delete") {
      const std::string name = Field(r, "name");
      const std::vector<DeletedMessage> taken = DeleteMessagesOf(st_, name);
      for (const DeletedMessage& d : taken) LogDeleted(call, d);
      notice = {taken.size() == 1 ? std::string("1 message deleted.")
                                  : std::to_string(taken.size()) + " messages deleted.",
                false};
    } else if (path == "/operator/visitors/lift") {
      int entry = 0;
      std::string whom;
      const bool read = ReadCount(Field(r, "entry"), entry);
      if (read) {
        for (const BanEntry& b : Bans(st_))
          if (b.entry == entry) whom = b.name.empty() ? b.address : b.name + ", " + b.address;
      }
      if (read && LiftBan(st_, entry)) {
        Log(call, "LIFT BAN", whom, keptDetail("entry " + std::to_string(entry)));
        notice = kept("Lifted.");
      } else {
        notice = {"No such removal, mute or ban: nothing was changed.", true};
      }
    }
    return call.Page(unsaved ? 500 : notice.refused ? 400 : 200, "Visitors", notice, VisitorsContent(st_, call.csrf));
  }

  if (path == "/operator/post/delete") {
    int forum = 0, number = 0;
    if (!ReadCount(Field(r, "forum"), forum) || size_t(forum) >= st_.live.ForumsList.size()) {
      return bad("Post", "No such forum: nothing was deleted.", PostContent(st_, call.csrf, 0));
    }
    DeletedMessage d;
    if (!ReadCount(Field(r, "message"), number) || !DeleteForumMessage(st_, forum, number, &d)) {
      return bad("Post", "No such message: nothing was deleted.", PostContent(st_, call.csrf, forum));
    }
    LogDeleted(call, d);
    return call.Page(200, "Post", {"Message deleted.", false}, PostContent(st_, call.csrf, forum));
  }

  if (path == "/operator/post") {
    int forum = 0;
    if (!isPost) {
      // "?forum=N" picks the forum whose messages the page shows.
      if (!ReadCount(Field(r.query, "forum"), forum) || size_t(forum) >= st_.live.ForumsList.size()) forum = 0;
      return call.Page(200, "Post", {}, PostContent(st_, call.csrf, forum));
    }
    ConsoleNotice notice;
    const std::string message = Field(r, "message");
    if (!ReadCount(Field(r, "forum"), forum) || size_t(forum) >= st_.live.ForumsList.size()) {
      return bad("Post", "No such forum: nothing was posted.", PostContent(st_, call.csrf, 0));
    }
    const std::string forumName = st_.live.ForumsList[size_t(forum)];
    if (message.empty()) {
      notice = {"Type the message first: nothing was posted.", true};
    } else if (PostAsOperator(st_, forum, st_.live.AdminUserName, message)) {
      Log(call, "POST", forumName, message.substr(0, kLoggedMessage));
      notice = {"Posted.", false};
    } else {
      notice = {"The message could not be stored: nothing was posted.", true};
    }
    return call.Page(notice.refused ? 400 : 200, "Post", notice, PostContent(st_, call.csrf, forum));
  }

  if (path == "/operator/restart") {
    Log(call, "RESTART", {});
    // After this answer is out: the restart closes connections and lets
    // events run, and it ends every session, this one too.
    st_.host->Defer(restart_);
    call.csrf.clear();
    return call.Page(200, "Restarting", {"The server restarts now. Every session ends with it.", false},
                     "<p><a href=\"/operator/\">Sign in again</a></p>\n");
  }

  // The settings.
  ConsoleNotice notice;
  if (path == "/operator/settings" && isPost) {
    // Every value is checked by its row first: one that is refused
    // changes nothing, the others included.
    std::vector<std::pair<std::string, std::string>> changes;
    std::string refused;
    for (const LiveSettingKey& k : WindowSettingKeys()) {
      std::string value;
      if (!FormValue(r.body, k.key, value) || value == LiveSettingText(st_, k.key)) continue;
      if (const std::string why = LiveSettingProblem(st_, k.key, value); !why.empty()) {
        refused.append(refused.empty() ? "" : "; ").append(k.key).append(": ").append(why);
      } else {
        changes.emplace_back(k.key, value);
      }
    }
    std::string shutdown;
    const bool shutdownGiven = FormValue(r.body, "SHUTDOWN", shutdown) && !shutdown.empty();
    if (shutdownGiven && shutdown != "0" && shutdown != "1") {
      refused.append(refused.empty() ? "" : "; ").append("SHUTDOWN: not 0 or 1");
    }
    if (!refused.empty()) {
      return call.Page(400, "Settings", {"Nothing was changed: " + refused + ".", true},
                       SettingsContent(st_, call.csrf));
    }
    std::string changed;
    for (const auto& [key, value] : changes) {
      if (!SetLiveSetting(st_, key, value)) continue;
      Log(call, "SETTING", key, value);
      changed.append(changed.empty() ? "" : ", ").append(key);
    }
    if (shutdownGiven && (shutdown == "1") != st_.live.SHUTDOWN) {
      SetShutdown(st_, shutdown == "1");
      Log(call, "SETTING", "SHUTDOWN", shutdown);
      changed.append(changed.empty() ? "" : ", ").append("SHUTDOWN");
    }
    notice = {changed.empty() ? "Nothing was changed." : "Changed: " + changed + ".", false};
  } else if (path == "/operator/settings/fields/add") {
    const std::string name = Field(r, "name");
    AddLoginField(st_, name);
    Log(call, "ADD LOGIN FIELD", name);
    notice = {"Login field added. For it to take effect: Save Settings, then start the program again.", false};
  } else if (path == "/operator/settings/fields/delete") {
    int field = 0;
    const bool read = ReadCount(Field(r, "field"), field);
    const std::string name =
        read && size_t(field) < st_.live.LoginFieldsList.size() ? st_.live.LoginFieldsList[size_t(field)] : "";
    if (read && field == 0) {
      notice = {"You cannot delete the UserName Login Field!", true};
    } else if (read && DeleteLoginField(st_, field)) {
      Log(call, "DELETE LOGIN FIELD", name, "field " + std::to_string(field));
      notice = {"Login field deleted. For it to take effect: Save Settings, then start the program again.", false};
    } else {
      notice = {"No such login field: nothing was changed.", true};
    }
  } else if (path == "/operator/settings/save") {
    if (SaveLiveSettings(st_)) {
      Log(call, "SAVE SETTINGS", {});
      notice = {"Settings saved.", false};
    } else {
      Log(call, "SAVE SETTINGS FAILED", {});
      notice = {"The settings could not be saved; the file stays as it was.", true};
    }
  }
  const int status = !notice.refused ? 200 : path == "/operator/settings/save" ? 500 : 400;
  return call.Page(status, "Settings", notice, SettingsContent(st_, call.csrf));
}

}  // namespace pvx
