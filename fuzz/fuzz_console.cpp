// Fuzz target: the operator's console, from the bytes of its connections
// to its answers: request reading (in pieces, as a connection delivers
// them), cookies, form fields, sessions, the sign-in limit and every
// route, on a test server with a visitor, a ban and three forums.
//
// Input layout:
//   byte 0  bit 0: the peer is a trusted proxy; bit 1: a session is signed
//           in before the first operation; bit 2: X-Forwarded-Proto: https
//   then operations, each an op byte (kind in bits 0-1, param in 2-4):
//     0 raw:     length byte n and n bytes, delivered in param + 1 pieces
//     1 crafted: route byte (a route of the console's table, or one of
//                two outside it), payload length byte n and n bytes; the
//                request carries the session's cookie and, unless param
//                is 7, its CSRF token
//     2 clock:   param picks the seconds the clock moves on
//     3 param 0-3: deferred work (a restart); 4-7: a sign-in
//   In raw bytes and payloads $S stands for the session's token, $T for
//   its CSRF token, $P for the password and $K for the sign-in token.
//
// Checked for every answer: its Content-Length is its body's; no page
// holds the password's hash, nor the password unless the input stored its
// text, nor a tag other than its own; no more sessions than the
// table holds; and a request without both the session's cookie and its
// token changed nothing.
#include <sodium.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "chat/moderation.h"
#include "chat/operator_commands.h"
#include "console/console.h"
#include "console/operator_log.h"
#include "console/pages.h"
#include "console/routes.h"
#include "chat/start_up.h"
#include "base/files.h"
#include "base/secrets.h"
#include "core/initialize.h"
#include "core/settings_file.h"
#include "support/fakes.h"
#include "input_reader.h"
#include "work_dir.h"

namespace {

using pvx::Console;
using pvx::ConsoleRequest;
using pvx::ConsoleResponse;
using pvx::State;
using pvx::test::TestServer;

constexpr const char* kPassword = "fuzz password";
constexpr int kMaxOps = 64;

[[noreturn]] void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz_console: %s\n%.*s\n", what, int(std::min<size_t>(detail.size(), 4000)), detail.data());
  std::abort();
}

// A hash of the password with the least work Argon2id allows, so that a
// sign-in costs microseconds; the console reads it as any other.
std::string cheapHash;

struct Route {
  std::string method;
  std::string path;
};
// Every route of the console's table, and two outside it.
const std::vector<Route>& Routes() {
  static const std::vector<Route> routes = [] {
    std::vector<Route> all;
    for (const pvx::ConsoleRoute& route : pvx::ConsoleRoutes()) {
      all.push_back({route.method.empty() ? "GET" : std::string(route.method), std::string(route.path)});
    }
    all.push_back({"GET", "/operator"});
    all.push_back({"PUT", "/operator/forums"});
    return all;
  }();
  return routes;
}

struct Run {
  std::unique_ptr<TestServer> ts;
  std::unique_ptr<Console> console;
  std::string session, csrf, signInToken;
  bool trusted = false, https = false;
  int restarts = 0;
  std::string pending;  // bytes of a raw request not yet complete
};
Run run;

// The console answers at once: its own check of the password does.
ConsoleResponse HandleNow(Console& console, const ConsoleRequest& request) {
  std::optional<ConsoleResponse> answer;
  console.Handle(request, [&answer](ConsoleResponse a) { answer = std::move(a); });
  if (!answer) Fail("the console gave no answer at once");
  return *answer;
}

std::string Substitute(std::string_view text) {
  std::string out;
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] != '$' || k + 1 >= text.size()) {
      out += text[k];
      continue;
    }
    switch (text[++k]) {
      case 'S': out += run.session; break;
      case 'T': out += run.csrf; break;
      case 'P': out += kPassword; break;
      case 'K': out += run.signInToken; break;
      default: out += '$'; out += text[k]; break;
    }
  }
  return out;
}

std::string Snapshot() {
  State& st = run.ts->st;
  std::ostringstream s;
  for (const std::string& f : st.live.ForumsList) s << "f " << f << "\n";
  for (const std::string& f : st.live.LoginFieldsList) s << "l " << f << "\n";
  for (size_t f = 0; f < st.ForumMax.size(); ++f) s << st.ForumMax[f] << " " << st.ForumPasswords.at(f) << "\n";
  for (int f = 0; f <= st.ForumMessages.Forums(); ++f) s << st.ForumMessages.Count(f) << " ";
  for (const pvx::LiveSettingKey& k : pvx::WindowSettingKeys()) s << k.key << "=" << pvx::LiveSettingText(st, k.key) << "\n";
  s << st.live.SHUTDOWN << "\n";
  for (const pvx::OnlineVisitor& v : pvx::OnlineVisitors(st)) s << "v " << v.name << "\n";
  for (const pvx::BanEntry& b : pvx::Bans(st)) s << "b " << b.entry << " " << b.address << "\n";
  s << "deferred " << run.ts->host.deferred.size() << "\n";
  return s.str();
}

// Where `page` holds a "<" that starts none of the console's own tags;
// npos when every one does. Stored text goes in escaped, so that any other
// came from the input.
size_t UnknownMarkup(const std::string& page) {
  static const char* const kTags[] = {"html", "head", "meta", "title", "style", "body", "header", "h1", "h2",
                                      "h3", "span", "nav", "a", "form", "button", "input", "main", "p",
                                      "section", "table", "tr", "th", "td", "label", "select", "option",
                                      "textarea", "div",
                                      // The Overview's charts (console/charts.h).
                                      "h4", "figure", "figcaption", "svg", "g", "line", "path", "circle", "text",
                                      "desc", "details", "summary"};
  // The Overview's own script, whole, is the one script a page carries.
  static const std::string kOwnScript = std::string("<script src=\"") + pvx::kOverviewScriptPath + "\"></script>";
  for (size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at + 1)) {
    size_t from = at + 1;
    if (page.compare(from, 9, "!DOCTYPE ") == 0) continue;
    if (page.compare(at, kOwnScript.size(), kOwnScript) == 0) {
      at += kOwnScript.size() - 1;
      continue;
    }
    if (from < page.size() && page[from] == '/') ++from;
    bool known = false;
    for (const char* tag : kTags) {
      const size_t n = std::strlen(tag);
      if (page.compare(from, n, tag) == 0 && from + n < page.size() && (page[from + n] == ' ' || page[from + n] == '>')) {
        known = true;
        break;
      }
    }
    if (!known) return at;
  }
  return std::string::npos;
}

void Check(const ConsoleRequest& request, const ConsoleResponse& response, const std::string& before) {
  const std::string text = response.Text();
  const std::string length = "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  if (text.find(length) == std::string::npos) Fail("Content-Length is not the body's", text);
  if (text.find(cheapHash) != std::string::npos || text.find("$argon2") != std::string::npos) {
    Fail("an answer shows the password's hash", text);
  }
  // The input may store the password's text itself (as a forum's name, a
  // message, ...); otherwise no page shows it.
  if (text.find(kPassword) != std::string::npos) {
    std::string log;
    pvx::ReadFile(pvx::kOperatorLogName, log);
    if (Snapshot().find(kPassword) == std::string::npos && log.find(kPassword) == std::string::npos) {
      Fail("an answer shows the password", text);
    }
  }
  if (const size_t at = UnknownMarkup(response.body); at != std::string::npos) {
    Fail("markup from the input in a page", response.body.substr(at > 200 ? at - 200 : 0, 400));
  }
  if (run.console->sessions().Count() > pvx::kMaxSessions) Fail("more sessions than the table holds");
  // Only the session's own cookie with its own token changes anything.
  std::string csrf;
  pvx::FormValue(request.body, "csrf", csrf);
  const bool authorised = !run.session.empty() &&
                          pvx::CookieValue(request.cookie, pvx::kSessionCookie) == run.session &&
                          csrf == run.csrf && request.method == "POST";
  if (!authorised && Snapshot() != before) Fail("a request without the session's token changed the state", text);
}

void Answer(ConsoleRequest request) {
  request.peer = run.trusted ? "10.0.0.5" : "127.0.0.1";
  request.fromTrustedProxy = run.trusted;
  if (run.https && run.trusted) request.forwardedProto = "https";
  const std::string before = Snapshot();
  const ConsoleResponse response = HandleNow(*run.console, request);
  Check(request, response, before);
  // Keep the sign-in token of the newest sign-in form.
  for (const std::string& c : response.setCookies) {
    const std::string prefix = std::string(pvx::kSignInCookie) + "=";
    if (c.rfind(prefix, 0) == 0 && c.find("Max-Age=0") == std::string::npos) {
      run.signInToken = c.substr(prefix.size(), c.find(';') - prefix.size());
    }
  }
}

// As the listener does: the bytes so far are read after every piece.
void Deliver(const std::string& bytes, size_t pieces) {
  const size_t step = bytes.size() / pieces + 1;
  for (size_t at = 0; at < bytes.size(); at += step) {
    run.pending.append(bytes, at, step);
    ConsoleRequest request;
    const pvx::RequestRead read = pvx::ReadConsoleRequest(run.pending, request);
    if (read == pvx::RequestRead::kIncomplete) continue;
    run.pending.clear();  // one request per connection
    if (read == pvx::RequestRead::kComplete) Answer(std::move(request));
  }
}

void SignIn() {
  ConsoleRequest get;
  get.method = "GET";
  get.path = "/operator/";
  Answer(get);
  ConsoleRequest post = get;
  post.method = "POST";
  post.path = "/operator/signin";
  post.cookie = std::string(pvx::kSignInCookie) + "=" + run.signInToken;
  post.body = "csrf=" + run.signInToken + "&password=fuzz+password";
  post.peer = run.trusted ? "10.0.0.5" : "127.0.0.1";
  post.fromTrustedProxy = run.trusted;
  const ConsoleResponse response = HandleNow(*run.console, post);
  for (const std::string& c : response.setCookies) {
    const std::string prefix = std::string(pvx::kSessionCookie) + "=";
    if (c.rfind(prefix, 0) == 0 && c.find("Max-Age=0") == std::string::npos) {
      run.session = c.substr(prefix.size(), c.find(';') - prefix.size());
      ConsoleRequest overview = get;
      overview.cookie = prefix + run.session;
      const std::string page = HandleNow(*run.console, overview).body;
      const std::string marker = "name=\"csrf\" value=\"";
      const size_t from = page.find(marker) + marker.size();
      run.csrf = page.substr(from, 64);
    }
  }
}

using fuzz::Reader;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::MakeWorkDir("console");
  if (sodium_init() < 0) Fail("sodium_init failed");
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(hash, kPassword, std::strlen(kPassword), crypto_pwhash_argon2id_OPSLIMIT_MIN,
                            crypto_pwhash_argon2id_MEMLIMIT_MIN, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    Fail("crypto_pwhash_str_alg failed");
  }
  cheapHash = hash;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InWorkDir inWorkDir;
  run = Run{};
  run.ts = std::make_unique<TestServer>(TestServer::Capacities{.sockets = 4, .forums = 3, .usersPerForum = 4, .messages = 5});
  State& st = run.ts->st;
  st.live.ForumsList = {"Main Forum", "Games", "Locked"};
  st.live.LoginFieldsList = {"UserName", "Gender"};
  st.ForumPasswords.at(2) = "secret";
  pvx::InitializeServer(st);
  run.ts->Seat(1, "AAAAAAAA", "aaaaaaaa", "Alice");
  st.live.OperatorPassword = cheapHash;
  st.live.TrustedProxy = "10.0.0.5";
  pvx::BanAddress(st, "10.1.1.1", 0);
  run.console = std::make_unique<Console>(st, [] {
    ++run.restarts;
    run.console->EndSessions();
    pvx::RestartServer(run.ts->st);
  });

  Reader r(data, size);
  const uint8_t flags = r.Byte();
  run.trusted = flags & 1;
  run.https = flags & 4;
  if (flags & 2) SignIn();
  for (int n = 0; n < kMaxOps && !r.empty(); ++n) {
    const uint8_t op = r.Byte();
    const int param = (op >> 2) & 7;
    switch (op & 3) {
      case 0: {
        const std::string bytes = Substitute(r.Bytes(r.Byte()));
        Deliver(bytes, size_t(param) + 1);
        break;
      }
      case 1: {
        const Route& route = Routes()[r.Byte() % Routes().size()];
        ConsoleRequest request;
        request.method = route.method;
        request.path = route.path;
        request.cookie = std::string(pvx::kSessionCookie) + "=" + run.session;
        request.body = Substitute(r.Bytes(r.Byte()));
        if (param != 7) request.body += "&csrf=" + run.csrf;
        Answer(std::move(request));
        break;
      }
      case 2: {
        static constexpr int kSeconds[] = {1, 59, 60 * 14, 60 * 15, 60 * 29, 60 * 31, 3600, 86400};
        run.ts->host.Advance(kSeconds[param]);
        break;
      }
      case 3:
        if (param < 4) {
          if (run.restarts < 2) run.ts->host.RunDeferred();  // dear: it rebuilds every table
          else run.ts->host.deferred.clear();
        } else {
          SignIn();
        }
        break;
    }
  }
  run.ts->host.deferred.clear();
  // Files would carry one input's state into the next.
  for (const char* name : {pvx::kOperatorLogName, pvx::kSettingsFileName, "Palaverix.BAN"}) ::unlink(name);
  run = Run{};
  return 0;
}
