// The operator's console: the window's commands and moderation as web
// pages, served on a listener of its own (qt/console_listener.h) and
// never on the visitors' port. A plain handler: a request in, a response
// out, on the engine's thread; every command it runs is the shared one
// (chat/operator_commands.h, chat/moderation.h), so that the window and
// the console show and change the same state.
//
// Routes: the table of console/routes.h (all under /operator/ but
// /metrics; form bodies application/x-www-form-urlencoded, every POST
// with the field "csrf"), written out in docs/console.md.
//
// The optional "name" of delete and change is the forum's name as the
// form showed it: when given and the forum at that index bears another
// name now (the list changed meanwhile), nothing is done. POST
// /operator/settings changes only the keys it carries; a check box is
// "0" or "1" (a form sends "0" from a hidden field and then "1" when
// ticked: the last value of a field counts). "SHUTDOWN" there is the
// menu's "S&erver Shutdown".
//
// Sign-in: GET /operator/ sets the cookie pvx_signin and puts the same
// token into the sign-in form's "csrf"; POST /operator/signin needs both.
// A session is the cookie pvx_session (HttpOnly; SameSite=Strict;
// Path=/operator/; Secure when a proxy of OperatorTrustedProxy= says
// X-Forwarded-Proto: https), ended by "Sign out", after 30 minutes without a request, and at
// every restart. Each page's title is "Palaverix console: <page>" and its
// heading <h2> the page's name above ("Sign in", "Overview", "Forums",
// "Visitors", "Post", "Settings", "Log"; "Refused" for a form without its
// token, "Restarting" after "Restart Server"); a notice stands in
// <p class="notice" role="status">, a refusal in
// <p class="refused" role="alert">. The buttons: "Sign in", "Sign out",
// "Add New Forum", "Change" and "Delete Forum" (a section per forum,
// id="forum-<index>"), "Log off", "Remove" (field "minutes") and "Ban
// address" (field "hours") in a section per visitor, "Lift" per removal
// or ban, "Post" (select "forum", textarea "message"), "Change" for the
// settings, "Add Field", "Delete Login Field", "Save Settings", "Restart
// Server". Each statistic of the overview is a row id="<label's name>"
// ("TotalConnectionCounter", ...); its charts stand in <div id="charts">,
// each an <svg role="img" id="chart-<series>-hour|day"> (console/charts.h). Status: 200 for pages and done
// actions, 303 after a sign-in, 403 for a wrong password or a form
// without its session's token (nothing changed), 429 for a guess past
// the sign-in budget (SignInBudget, console/sessions.h; the page says
// how long to wait), 404 for another path, 405 for a route's other
// method, 400 for a refused action (a bad field, no such forum or
// visitor), 500 when the settings file could not be written, when a
// removal, ban or lift holds in memory but could not be written to
// Palaverix.BAN (the notice says why), and when a handler failed (nothing
// more is done; the server runs on).
//
// The operator's address (for the log and the sign-in budget) is the
// connection's peer, or from a peer named in OperatorTrustedProxy= the
// last address of its X-Forwarded-For.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/request.h"
#include "console/sessions.h"
#include "base/files.h"
#include "chat/messages.h"
#include "chat/state.h"

namespace pvx {

struct ConsoleCall;

inline constexpr const char* kSessionCookie = "pvx_session";
inline constexpr const char* kSignInCookie = "pvx_signin";

struct ConsoleResponse {
  int status = 200;
  std::vector<std::string> setCookies;  // values of Set-Cookie lines
  std::string location;                 // for a redirect
  std::string body;                     // the page, HTML unless contentType says otherwise
  std::string contentType = "text/html; charset=utf-8";
  // The whole HTTP/1.0 response, with Content-Length, ready to send
  // before the connection closes.
  std::string Text() const;
};

// Checks `password` against the operator's `hash` and gives the verdict
// to `done` on the engine's thread, at once or later (from the event
// loop). The console's own checks at once; the running program's
// (qt/password_checks.h) on a thread of its own, so that a check's tenth
// of a second never holds the engine.
using PasswordCheck =
    std::function<void(const std::string& hash, const std::string& password, std::function<void(bool)> done)>;

// Takes the answer to one request, on the engine's thread, once.
using ConsoleAnswer = std::function<void(ConsoleResponse)>;

class Console {
 public:
  // `st` must outlive the console. `restart` does what the window's
  // "&Restart Server" does (and ends the console's sessions); the console
  // runs it from the event loop, after its answer is out. `randomToken`
  // makes the session and CSRF tokens: the system's generator
  // (RandomToken, base/secrets.h) unless a test gives another. `check`
  // checks the password at sign-in (OperatorPasswordMatches at once
  // unless given).
  Console(State& st, std::function<void()> restart, std::function<std::string()> randomToken = {},
          PasswordCheck check = {});
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Answers one request, on the engine's thread: `answer` is called once,
  // before Handle returns or, for a sign-in whose check is under way,
  // when the check is done (never once the console is gone). A command it
  // runs may let events run; nothing is held across that but the request.
  void Handle(const ConsoleRequest& request, ConsoleAnswer answer);

  // Ends every session: at every restart of the server.
  void EndSessions() { sessions_.CloseAll(); }
  // Closes the operator's log; its next line opens it afresh.
  void ReopenLog() { log_.Close(); }

  const ConsoleSessions& sessions() const { return sessions_; }

 private:
  friend struct ConsoleCall;
  void SignIn(ConsoleCall& call, ConsoleAnswer answer);
  // The end of a sign-in, once the password's check is done.
  ConsoleResponse SignedIn(ConsoleCall& call, const std::string& hash, bool matched);
  // The answer to a request whose handler failed with `what`.
  ConsoleResponse Failed(const ConsoleRequest& request, const std::string& what);
  ConsoleResponse SignInPage(ConsoleCall& call, int status, const std::string& notice);
  // Every request but a sign-in: the route's checks, then its handler.
  ConsoleResponse Respond(ConsoleCall& call);

  State& st_;
  std::function<void()> restart_;
  ConsoleSessions sessions_;
  SignInBudget signIns_;
  // Sign-ins refused past the budget since the last line of the log that
  // told them, and when that was.
  int64_t refusedUnlogged_ = 0;
  bool refusalLogged_ = false;
  ConsoleTime refusalLoggedAt_;
  std::function<std::string()> randomToken_;
  PasswordCheck check_;
  AppendFile log_;
  // Held by the checks under way: an answer that comes after the console
  // is gone finds it expired.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace pvx
