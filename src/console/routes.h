// The console's routes: one table of every path it answers, with the
// method, the handler, the title of the page it answers with and whether
// the page has an entry in the menu. The router (console.cpp), the menu of
// every signed-in page (pages.cpp) and the answers for a path or a method
// the console has not (404, 405) read it, and docs/console.md's table of
// routes is checked against it. A page is added in routes.cpp alone: its
// contents, its handlers and its rows.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/pages.h"

namespace pvx {

// One request as it is being answered: what its handler reads, and what
// it may do beyond its page. Made by the console for each request, on the
// engine's thread; it lives no longer than the request's answer.
struct ConsoleCall {
  Console& console;
  State& st;
  const ConsoleRequest& request;
  ConsoleTime now;
  std::string address;  // the operator's: the peer, or the one a trusted proxy names
  bool secure = false;  // came over https through a trusted proxy
  std::string token;    // the session's, once found
  std::string csrf;
  std::vector<std::string> setCookies;
  std::string_view title;  // the route's page

  // A cookie of the console's, with its flags.
  std::string Cookie(std::string_view name, std::string_view value, bool expire = false) const;
  // The page `title` (the route's own unless given) around `content`,
  // with the cookies set so far.
  ConsoleResponse Page(int status, std::string_view title, const ConsoleNotice& notice, std::string_view content);
  ConsoleResponse Page(int status, const ConsoleNotice& notice, std::string_view content) {
    return Page(status, title, notice, content);
  }
  // The value of the body's field `name`; empty when it has none.
  std::string Field(std::string_view name) const;
  // A line of the operator's log, from this request's address.
  void Log(std::string_view action, std::string_view whom, std::string_view detail = {});
  // The sign-in page, for one who is not (or no longer) signed in.
  ConsoleResponse SignInPage(int status, const std::string& notice);
  // Ends this request's session and has its cookie expire.
  void EndSession();
  // Restarts the server once this answer is out.
  void Restart();
  // Whether the request carries a session's cookie.
  bool SignedIn() const;
};

enum class RouteAccess {
  kSession,  // only in a session; a POST with the session's token
  kSignIn,   // the sign-in itself, with the sign-in form's own token
  kOpen,     // to anyone: the handler says who reads it
};

using RouteHandler = ConsoleResponse (*)(ConsoleCall& call);

struct ConsoleRoute {
  std::string_view method;  // "GET" or "POST"; empty: every method, the handler answers each
  std::string_view path;
  RouteHandler handler;     // none for the sign-in, whose check of the password the console runs
  std::string_view title;   // the page it answers with; empty for no HTML page
  bool menu = false;        // the page has an entry in the menu
  RouteAccess access = RouteAccess::kSession;
};

// The table, in the menu's order.
std::span<const ConsoleRoute> ConsoleRoutes();

}  // namespace pvx
