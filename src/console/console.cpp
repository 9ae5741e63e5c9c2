/*
 * Answers the operator's requests, from finding the route through the session and form-token
 * checks to the text of the HTTP response. Handle wraps a request in a ConsoleCall and sends it to
 * SignIn, which may answer later, or to Respond, which answers before it returns. The call gathers
 * cookies, form token and address, and its helpers build pages from them, so changes to it must
 * come before the page is made. Requests share the sessions, the sign-in budget and the log. A
 * guess taken from the budget is settled when the password's verdict comes, and a handler's
 * exception becomes a 500.
 */
#include "console/console.h"

#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <utility>

#include "console/operator_log.h"
#include "console/pages.h"
#include "console/routes.h"
#include "base/secrets.h"
#include "base/text.h"
#include "core/test_timings.h"

namespace pvx {

namespace {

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

std::string Field(const ConsoleRequest& r, std::string_view name) {
  std::string value;
  FormValue(r.body, name, value);
  return value;
}

// Tests the shape alone, 64 lower-case hex digits; whether the token is the right one is for
// SameSecret or the session lookup to say.
bool WellFormedToken(std::string_view token) {
  if (token.size() != 64) return false;
  for (const char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The table's row for the request's path and method; none when the
// console has no such route.
const ConsoleRoute* RouteOf(const ConsoleRequest& r) {
  // The first matching row wins and an empty method matches every method, so such a row hides
  // later rows of the same path.
  for (const ConsoleRoute& row : ConsoleRoutes())
    if (row.path == r.path && (row.method.empty() || row.method == r.method)) return &row;
  return nullptr;
}

#ifdef PALAVERIX_FAULT_INJECTION
// A test build's switch: PALAVERIX_TEST_CONSOLE_THROW=<path> has the console
// fail with an exception at every request for that path.
bool ThrowsForTest(std::string_view path) {
  // Read once, at the first call: a later change of the environment has no effect on a running
  // process.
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
  // Counts bytes, not characters, as Content-Length requires for a UTF-8 body.
  text.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  text.append("Connection: close\r\n\r\n").append(body);
  return text;
}

// Builds one Set-Cookie value. A browser drops a cookie only when name and path match those it was
// set with, so setting and expiring share this code: an expired pvx_session over plain HTTP is
// "pvx_session=; Path=/operator/; HttpOnly; SameSite=Strict; Max-Age=0".
std::string ConsoleCall::Cookie(std::string_view name, std::string_view value, bool expire) const {
  std::string cookie(name);
  cookie.append("=").append(value).append("; Path=/operator/; HttpOnly; SameSite=Strict");
  if (expire) cookie.append("; Max-Age=0");
  if (secure) cookie.append("; Secure");
  return cookie;
}

ConsoleResponse ConsoleCall::Page(int status, std::string_view pageTitle, const ConsoleNotice& notice,
                                  std::string_view content) {
  ConsoleResponse response;
  response.status = status;
  // Moves the cookies out of the call, so they go with the first page built; a cookie added
  // afterwards would not reach the browser with it.
  response.setCookies = std::move(setCookies);
  response.body = ConsolePage(pageTitle, csrf, notice, content);
  return response;
}

std::string ConsoleCall::Field(std::string_view name) const { return pvx::Field(request, name); }

void ConsoleCall::Log(std::string_view action, std::string_view whom, std::string_view detail) {
  LogOperatorAction(st, console.log_, address, action, whom, detail);
}

ConsoleResponse ConsoleCall::SignInPage(int status, const std::string& notice) {
  return console.SignInPage(*this, status, notice);
}

// Has to run before the answer's page is built: Page then sends the expiring cookie and puts no
// token of the closed session into its forms.
void ConsoleCall::EndSession() {
  console.sessions_.Close(token);
  setCookies.push_back(Cookie(kSessionCookie, "", true));
  csrf.clear();
}

void ConsoleCall::Restart() {
  // After this answer is out: the restart closes connections and lets
  // events run, and it ends every session, this one too.
  st.host->Defer(console.restart_);
  csrf.clear();
}

// Reads the cookie itself instead of the call's token, which Respond leaves unset for open routes,
// and looks the session up afresh, since it may have ended since the request came in.
bool ConsoleCall::SignedIn() const {
  const std::string session = CookieValue(request.cookie, kSessionCookie);
  return !session.empty() && console.sessions_.Find(session, now) != nullptr;
}

// Members are initialised in the order the class declares them, so sessions_ copies randomToken
// before randomToken_ moves it away. Declaring randomToken_ first would leave sessions_ testing a
// moved-from function.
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

ConsoleResponse Console::SignInPage(ConsoleCall& call, int status, const std::string& notice) {
  // The sign-in form carries the token of its own cookie: a form posted
  // from another site carries neither.
  std::string token = CookieValue(call.request.cookie, kSignInCookie);
  // A well-formed token is kept, so that a sign-in form already open in another tab still matches
  // the cookie.
  if (!WellFormedToken(token)) {
    token = randomToken_();
    call.setCookies.push_back(call.Cookie(kSignInCookie, token));
  }
  ConsoleResponse response;
  response.status = status;
  response.setCookies = std::move(call.setCookies);
  // Any status but 200 marks the notice as a refusal; the notice of an ended session comes with
  // 200 and stays a plain one.
  response.body = ConsolePage("Sign in", {}, {notice, status != 200}, SignInContent(token));
  return response;
}

void Console::SignIn(ConsoleCall& call, ConsoleAnswer answer) {
  const ConsoleRequest& r = call.request;
  const std::string cookieToken = CookieValue(r.cookie, kSignInCookie);
  const std::string formToken = Field(r, "csrf");
  // The shape is tested first, so that a missing cookie and a missing field, both empty, cannot
  // pass as equal. This comes before the budget is touched: a form refused here costs no guess.
  if (!WellFormedToken(cookieToken) || !SameSecret(cookieToken, formToken)) {
    answer(SignInPage(call, 403, "The sign-in form was out of date or came from elsewhere. Sign in again."));
    return;
  }
  // The guess is taken before the password is looked at, so checks still under way count too. Each
  // guess taken here has to be settled later.
  const SignInBudget::Guess guess = signIns_.Take(call.address, call.now, SignInMinuteMs(st_.live));
  if (guess.why != SignInBudget::Why::kTaken) {
    // Rounds up, so that nobody is told to come back too early: 1 ms and 1000 ms give 1 second,
    // 1001 ms gives 2.
    const int64_t seconds = (guess.waitMs + 999) / 1000;
    const std::string wait = std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
    const bool own = guess.why == SignInBudget::Why::kAddress;
    // Refusals cost nothing, so that they may come by the thousand: one
    // line a minute tells them, with how many there were.
    ++refusedUnlogged_;
    // The first refusal is logged at once. If 40 more follow within the minute they are only
    // counted, and the next one after it writes "41 refused", itself included.
    if (!refusalLogged_ || MsSince(refusalLoggedAt_, call.now) >= SignInMinuteMs(st_.live)) {
      call.Log("SIGN IN REFUSED", {},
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
  // With no password set, or none typed, no check is started. SignedIn still gets the call, so
  // that the guess is settled and the failure logged.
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
    const ConsoleCall& call;
    bool settled = false;
    // Does its work when check_ throws: the guess is settled as failed while the exception goes on
    // to Handle.
    ~Unsettled() {
      if (!settled) budget.Settle(call.address, call.now, true);
    }
  } unsettled{signIns_, call};
  // The callback may run before check_ returns or long after this call is gone, hence its own
  // copies. It looks at alive first, because `this` may no longer exist, and turns exceptions into
  // an answer here, since Handle's catch no longer covers a late verdict.
  check_(hash, password, [this, alive = std::weak_ptr<int>(alive_), later, address, secure, hash](bool matched) {
    if (alive.expired()) return;
    std::string what;
    try {
      // A fresh call with the clock read again: the session opens and the guess is settled at the
      // time of the verdict, not of the request.
      ConsoleCall done{*this, st_, later->first, {CivilSeconds(st_.host->Now()), st_.host->TickMs()},
                       address, secure, {}, {}, {}, "Sign in"};
      later->second(SignedIn(done, hash, matched));
      return;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "an unknown error";
    }
    later->second(Failed(later->first, what));
  });
  // Reached only when check_ returned normally; from here settling is left to the callback, which
  // may already have run.
  unsettled.settled = true;
}

// Here `hash` is the one the check ran against. If the operator's password was changed meanwhile,
// even a match is refused with 403 and counts as a failed guess.
ConsoleResponse Console::SignedIn(ConsoleCall& call, const std::string& hash, bool matched) {
  // The hash may have changed while the check ran: only the one in force
  // now signs in.
  const bool right = matched && !hash.empty() && hash == st_.live.OperatorPassword;
  signIns_.Settle(call.address, call.now, !right);
  if (!right) {
    call.Log("SIGN IN FAILED", {}, "wrong password");
    return SignInPage(call, 403, "Wrong password.");
  }
  const std::string token = sessions_.Open(call.now);
  call.Log("SIGN IN", {});
  ConsoleResponse response;
  // A 303 makes the browser fetch the overview with GET, so reloading that page does not post the
  // password again.
  response.status = 303;
  response.location = "/operator/";
  response.setCookies.push_back(call.Cookie(kSessionCookie, token));
  // The sign-in token has done its work; the next sign-in form gets a new one.
  response.setCookies.push_back(call.Cookie(kSignInCookie, "", true));
  response.body = ConsolePage("Sign in", {}, {"Signed in.", false}, "<p><a href=\"/operator/\">Overview</a></p>\n");
  return response;
}

void Console::Handle(const ConsoleRequest& r, ConsoleAnswer answer) {
  // A handler that fails answers so, and the server goes on; what the
  // handler did before it failed stands. The answer is given once.
  auto answered = std::make_shared<bool>(false);
  // Copies of this function share one flag through the pointer. It is set before the answer goes
  // out, so an exception thrown while answering cannot lead to a second answer.
  ConsoleAnswer once = [answer = std::move(answer), answered](ConsoleResponse response) {
    if (*answered) return;
    *answered = true;
    answer(std::move(response));
  };
  std::string what;
  try {
    ConsoleCall call{*this, st_, r, {CivilSeconds(st_.host->Now()), st_.host->TickMs()}, {}, false, {}, {}, {}, {}};
    // The forwarded headers count only from a trusted proxy; from anyone else they are ignored,
    // since a client can write what it likes there. Failed picks the address by the same rule, so
    // keep the two alike.
    call.address = r.fromTrustedProxy && !r.forwardedFor.empty() ? r.forwardedFor : r.peer;
    call.secure = r.fromTrustedProxy && SameInAnyCase(r.forwardedProto, "https");
    const ConsoleRoute* route = RouteOf(r);
    if (route != nullptr && route->access == RouteAccess::kSignIn) {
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
  // When the answer is already out, Failed is not even called, so the log gets no FAILED line.
  if (!*answered) once(Failed(r, what));
}

// Works from the request alone, because the call may be gone by now. If the log or the page throws
// as well, a bare 500 with an empty body is returned.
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

// The order of the checks decides the answer: unknown path, open route, wrong method on an open
// path, session, wrong method, form token, and then the handler.
ConsoleResponse Console::Respond(ConsoleCall& call) {
  const ConsoleRequest& r = call.request;
  const ConsoleRoute* route = RouteOf(r);
  bool known = false, needsSession = false;
  // Looks at all rows of the path whatever their method, to tell an unknown path (404) from a
  // known one asked with the wrong method (405).
  for (const ConsoleRoute& row : ConsoleRoutes()) {
    if (row.path != r.path) continue;
    known = true;
    needsSession = needsSession || row.access != RouteAccess::kOpen;
  }
  if (!known) {
    // The cookies are bound to /operator/, so a browser would not send them to this shorter path.
    if (r.path == "/operator") {
      ConsoleResponse response;
      response.status = 303;
      response.location = "/operator/";
      response.body = ConsolePage("Moved", {}, {}, "<p><a href=\"/operator/\">The console</a></p>\n");
      return response;
    }
    return call.Page(404, "No such page", {}, "<p><a href=\"/operator/\">The console</a></p>\n");
  }
  // Open routes run without a session lookup; their handlers find the call's token and csrf empty.
  if (route != nullptr && route->access == RouteAccess::kOpen) {
    call.title = route->title;
    return route->handler(call);
  }
  const auto notAllowed = [&call] {
    return call.Page(405, "Not allowed", {"This page is not for that kind of request: nothing was changed.", true},
                     "<p><a href=\"/operator/\">Overview</a></p>\n");
  };
  if (!needsSession) return notAllowed();
  const std::string token = CookieValue(r.cookie, kSessionCookie);
  const ConsoleSessions::Session* session = token.empty() ? nullptr : sessions_.Find(token, call.now);
  if (session == nullptr) {
    // Expires the stale cookie, so that the next request is not told again that its session has
    // ended.
    if (!token.empty()) call.setCookies.push_back(call.Cookie(kSessionCookie, "", true));
    return SignInPage(call, 200, token.empty() ? std::string() : "Your session has ended. Sign in again.");
  }
  // Token and csrf are copied into the call, so a handler may end the session without losing them.
  call.token = token;
  call.csrf = session->csrf;
  // Tested only after the session: without one, a wrong method gets the sign-in page instead of a
  // 405.
  if (route == nullptr) return notAllowed();
  // Goes by the method in the table's row, not the request's: a route that changes something must
  // name POST there to have its token checked.
  if (route->method == "POST" && !SameSecret(call.csrf, Field(r, "csrf"))) {
    return call.Page(403, "Refused",
                     {"This form did not carry this session's token: nothing was changed. "
                      "Open the page again and repeat.",
                      true},
                     "<p><a href=\"/operator/\">Overview</a></p>\n");
  }
#ifdef PALAVERIX_FAULT_INJECTION
  // Thrown after the session and token checks, and caught in Handle, which answers with Failed's
  // 500.
  if (ThrowsForTest(r.path)) throw std::runtime_error("a fault injected by a test");
#endif
  call.title = route->title;
  return route->handler(call);
}

}  // namespace pvx
