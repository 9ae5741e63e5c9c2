// The operator's console as its handler answers: every route without a
// session, without its token and with it; the session cookie's flags; the
// sign-in limit; what pages and logs never show.
#include "console/console.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "chat/messages.h"
#include "chat/moderation.h"
#include "chat/operator_commands.h"
#include "console/operator_log.h"
#include "console/routes.h"
#include "base/secrets.h"
#include "core/initialize.h"
#include "core/settings_file.h"
#include "support/cheap_hash.h"
#include "support/console_answer.h"
#include "support/fakes.h"
#include "support/work_dir.h"

namespace pvx {
namespace {

using test::ScopedWorkDir;
using test::TestServer;

// Drives a Console in process against fake server state: requests are built by hand, handed over
// through test::AnswerOf, and the answer's status, headers and text are read back. Snapshot turns
// the state a command could alter into one text, so a test takes it after signing in and compares
// it again after each request. SignIn walks the form as a browser would, first a GET for the
// cookie and token, then the POST, and CsrfFor reads a session's own token from a page. Waiting is
// simulated by advancing the fake host's clock, on which the sign-in limits and the idle time of
// sessions depend.
constexpr const char* kPassword = "correct horse";

using test::CheapHash;

// Everything a console command could change, as one text.
std::string Snapshot(State& st, const test::FakeHost& host, const Console& console, const ScopedWorkDir& dir,
                     int restarts) {
  // A comparison sees no more than what is written here: a new command that alters other state
  // needs a line of its own, or the tests that expect no change pass without looking at it. The
  // operator log is left out, so a request that is merely logged counts as no change.
  std::ostringstream s;
  for (const std::string& f : st.live.ForumsList) s << "forum " << f << "\n";
  for (const std::string& f : st.live.LoginFieldsList) s << "field " << f << "\n";
  // The fixture names three forums; the fourth slot is compared as well, so that a write just past
  // the named ones shows up.
  for (size_t f = 0; f < 4; ++f) {
    s << "max " << st.ForumMax.at(f) << " password " << st.ForumPasswords.at(f) << " messages "
      << st.ForumMessages.Count(int(f)) << "\n";
  }
  for (const LiveSettingKey& k : WindowSettingKeys()) s << k.key << "=" << LiveSettingText(st, k.key) << "\n";
  s << "shutdown " << st.live.SHUTDOWN << "\n";
  for (const OnlineVisitor& v : OnlineVisitors(st)) s << "online " << v.name << " " << v.forum << "\n";
  for (const BanEntry& b : Bans(st)) s << "ban " << b.entry << " " << b.name << " " << b.address << "\n";
  // Only the file's existence is compared. A first save shows as 0 turning into 1; a second save
  // over an existing file would not show.
  s << "settings file " << dir.Exists(kSettingsFileName) << "\n";
  // A restart is queued before it is counted, so the number of deferred tasks makes it visible at
  // once, while `restarts` still stands at 0.
  s << "deferred " << host.deferred.size() << " restarts " << restarts << "\n";
  // Signing in or out changes this count. A test must therefore take its "before" text after its
  // last sign-in, or the new session itself looks like a change.
  s << "sessions " << console.sessions().Count() << "\n";
  return s.str();
}

// The peer is the loopback unless the caller overwrites it afterwards. Query and forwarding fields
// are set by hand on the result, and the body must already hold the token if one is wanted.
ConsoleRequest Request(std::string method, std::string path, std::string body = {}, std::string cookie = {}) {
  ConsoleRequest r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.body = std::move(body);
  r.cookie = std::move(cookie);
  r.peer = "127.0.0.1";
  return r;
}

// The value of cookie `name` as a response sets it; empty when it sets none.
std::string SetCookie(const ConsoleResponse& response, const std::string& name, std::string* whole = nullptr) {
  for (const std::string& c : response.setCookies) {
    // rfind with position 0 tests for a prefix without searching the rest. The "=" belongs to the
    // prefix, so a cookie whose name merely starts with `name` does not match.
    if (c.rfind(name + "=", 0) == 0) {
      if (whole) *whole = c;
      // The length runs up to the first semicolon: for "n=abc; Path=/" and the name "n" it is 5 -
      // 1 - 1 = 3, giving "abc". Without a semicolon npos less the name is still larger than any
      // text, and substr stops at the end.
      return c.substr(name.size() + 1, c.find(';') - name.size() - 1);
    }
  }
  return {};
}

// Takes the token of the first form on the page, which will do because the forms of one page share
// it. A page without such a field gives an empty text, so a test that relies on the token should
// check it.
std::string CsrfOf(const std::string& page) {
  const std::string marker = "name=\"csrf\" value=\"";
  const size_t at = page.find(marker);
  if (at == std::string::npos) return {};
  const size_t from = at + marker.size();
  return page.substr(from, page.find('"', from) - from);
}

// Moves on by one character after each hit, so overlapping hits count too: "aa" is found twice in
// "aaa". `what` must not be empty, as an empty text is found at each position.
size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Title and password field must both be there, so an error page that merely mentions signing in
// does not pass. The status is not looked at, since the same form comes with different ones;
// callers check it where it matters.
bool IsSignInPage(const ConsoleResponse& r) {
  return r.body.find("<title>Palaverix console: Sign in</title>") != std::string::npos &&
         r.body.find("name=\"password\"") != std::string::npos;
}

// A server with three forums, two seated visitors, one ban and one message by Bob, and a console
// on top of it. Each test gets a fresh one, so failures and sessions never carry over from test to
// test.
class ConsoleTest : public ::testing::Test {
 protected:
  // The body runs after the members are built, so the console exists before its password is set.
  // That works because it reads the live setting when somebody signs in. The lists are filled
  // before InitializeServer, and visitors, ban and message are added to the initialized state.
  ConsoleTest() {
    ts.st.live.ForumsList = {"Main Forum", "Games", "Locked"};
    ts.st.live.LoginFieldsList = {"UserName", "Gender"};
    ts.st.ForumPasswords.at(2) = "secret";
    InitializeServer(ts.st);
    ts.Seat(1, "AAAAAAAA", "aaaaaaaa", "Alice");
    ts.Seat(2, "BBBBBBBB", "bbbbbbbb", "Bob");
    ts.st.live.OperatorPassword = hash;
    // PostCases lifts this ban and reads its number from the list, so it needs at least one entry.
    BanAddress(ts.st, "10.1.1.1", 0);
    // The deletion test finds this message as number 2 of forum 0, and the case that deletes Bob's
    // messages needs it as well.
    AddForumMessage(ts.st, 0, 0, "Bob", "from Bob", "", 2);
  }

  // Taken before and after a request; equal texts mean that nothing Snapshot covers has moved.
  std::string Now() { return Snapshot(ts.st, ts.host, console, dir, restarts); }

  // Signs in from `peer`; returns the session cookie's value (empty when
  // refused) and the response in `out`.
  std::string SignIn(const std::string& password = kPassword, const std::string& peer = "127.0.0.1",
                     ConsoleResponse* out = nullptr, ConsoleRequest base = {}) {
    // `base` carries what both requests share, such as the proxy's headers. Its peer wins over the
    // `peer` argument, which is why callers with a filled `base` may pass an empty one.
    ConsoleRequest get = base;
    get.method = "GET";
    get.path = "/operator/";
    if (get.peer.empty()) get.peer = peer;
    const ConsoleResponse form = test::AnswerOf(console, get);
    // The form comes with a cookie of its own, and the POST has to send back both this cookie and
    // the token inside the form.
    const std::string signInToken = SetCookie(form, kSignInCookie);
    ConsoleRequest post = get;
    post.method = "POST";
    post.path = "/operator/signin";
    // Replaces whatever cookie `base` held, so each call signs in anew and does not continue an
    // earlier session.
    post.cookie = std::string(kSignInCookie) + "=" + signInToken;
    // The password goes in as it is, without form encoding. That does for a space, but a password
    // with "&", "+" or "%" would have to be encoded first.
    post.body = "csrf=" + CsrfOf(form.body) + "&password=" + password;
    const ConsoleResponse answer = test::AnswerOf(console, post);
    if (out) *out = answer;
    return SetCookie(answer, kSessionCookie);
  }

  // The session's CSRF token, from its overview page.
  std::string CsrfFor(const std::string& session) {
    // This is a request like any other and renews the session's idle time. With a session that has
    // ended the answer is the sign-in page, so the result is then that form's token and not an
    // empty text.
    return CsrfOf(test::AnswerOf(console, Request("GET", "/operator/", {}, Cookie(session))).body);
  }
  static std::string Cookie(const std::string& session) { return std::string(kSessionCookie) + "=" + session; }

  // The order of the members matters. They are built from the top and destroyed from the bottom:
  // the console, which holds a reference to the server's state and a callback into this fixture,
  // comes last and goes first, and the directory with the log outlasts them all.
  ScopedWorkDir dir;
  TestServer ts{TestServer::Capacities{.sockets = 4, .forums = 3, .usersPerForum = 4, .messages = 5}};
  std::string hash = CheapHash(kPassword);
  int restarts = 0;
  // The callback only counts, so a test can see a restart being asked for while the process goes
  // on.
  Console console{ts.st, [this] { ++restarts; }};
};

// Every POST of the console, each with a body that changes something when
// it carries its session's token.
struct PostCase {
  const char* path;
  // Holds no token; tests append "&csrf=" and a value. An empty body thus begins with "&", which
  // the form's parser has to put up with.
  std::string body;
};
// The order matters where the cases run one after another on the same state, because each must
// still find something to change. After "Games" is deleted, for example, the later forums move
// down, and forum=1 in the next two cases means what was "Locked".
std::vector<PostCase> PostCases(State& st) {
  // Read from the state because the ban's number is not fixed here. at() throws when there is no
  // ban, so the list must be built while the fixture's ban still stands.
  const std::string ban = std::to_string(Bans(st).at(0).entry);
  return {
      {"/operator/signout", ""},
      {"/operator/forums/add", "name=Chess"},
      {"/operator/forums/delete", "forum=1"},
      {"/operator/forums/change", "forum=1&capacity=7&password=pw"},
      {"/operator/forums/rename", "forum=1&newname=Chess"},
      {"/operator/visitors/mute", "name=Alice&minutes=5"},
      {"/operator/visitors/logoff", "name=Alice"},
      {"/operator/visitors/messages/delete", "name=Bob"},
      {"/operator/visitors/remove", "name=Bob&minutes=5"},
      {"/operator/visitors/ban", "address=10.9.9.9&hours=1"},
      {"/operator/visitors/lift", "entry=" + ban},
      {"/operator/post", "forum=0&message=hello"},
      {"/operator/post/delete", "forum=0&message=1"},
      {"/operator/settings", "IdleLimit=77&SHUTDOWN=1"},
      {"/operator/settings/fields/add", "name=Age"},
      {"/operator/settings/fields/delete", "field=1"},
      {"/operator/settings/save", ""},
      {"/operator/restart", ""},
  };
}

// Kept by hand, unlike the menu test further down, which walks the routes' table. A new page has
// to be added here for the session, token, escaping and secrecy tests to visit it.
const char* const kGetPaths[] = {"/operator/",         "/operator/forums",   "/operator/visitors",
                                 "/operator/post",     "/operator/settings", "/operator/log"};

TEST_F(ConsoleTest, WithoutASessionEveryRouteGivesTheSignInPageAndChangesNothing) {
  // With no session opened yet the count in this text is 0, so it also shows that none of the
  // refused requests opens one.
  const std::string before = Now();
  // No cookie; a made-up session; a session of an earlier run.
  const std::string cookies[] = {"", Cookie(std::string(64, 'a')), Cookie("x")};
  for (const std::string& cookie : cookies) {
    for (const PostCase& c : PostCases(ts.st)) {
      SCOPED_TRACE(std::string(c.path) + " cookie " + cookie);
      // The answer is the sign-in form with status 200, not a 403: without a session the token is
      // not what decides. This holds for signing out as well.
      const ConsoleResponse r = test::AnswerOf(console, Request("POST", c.path, c.body + "&csrf=whatever", cookie));
      EXPECT_EQ(r.status, 200);
      EXPECT_TRUE(IsSignInPage(r)) << r.body;
      EXPECT_EQ(Now(), before);
    }
    for (const char* path : kGetPaths) {
      SCOPED_TRACE(std::string(path) + " cookie " + cookie);
      const ConsoleResponse r = test::AnswerOf(console, Request("GET", path, {}, cookie));
      EXPECT_TRUE(IsSignInPage(r)) << r.body;
      EXPECT_EQ(Now(), before);
    }
  }
}

TEST_F(ConsoleTest, APostWithoutItsSessionsTokenIsRefusedAndChangesNothing) {
  // This session stays open while a second one is opened below. Were it ended by the second
  // sign-in, the posts would get the sign-in page and not a 403.
  const std::string session = SignIn();
  ASSERT_FALSE(session.empty());
  // Another session's token is as wrong as a made-up one.
  const std::string otherCsrf = CsrfFor(SignIn());
  // Taken with both sessions open, so the count of sessions is already settled.
  const std::string before = Now();
  for (const PostCase& c : PostCases(ts.st)) {
    // Four ways to be wrong: no field at all, an empty one, a genuine token of another session,
    // and a made-up one of the right length. The last two cannot be told apart by their form; only
    // a comparison with this session's token finds them.
    const std::string bodies[] = {c.body, c.body + "&csrf=", c.body + "&csrf=" + otherCsrf,
                                  c.body + "&csrf=" + std::string(64, '0')};
    for (const std::string& body : bodies) {
      SCOPED_TRACE(std::string(c.path) + " " + body);
      const ConsoleResponse r = test::AnswerOf(console, Request("POST", c.path, body, Cookie(session)));
      // A 403 here, against the sign-in page in the test above, shows that the session was
      // recognised and the token alone was missing.
      EXPECT_EQ(r.status, 403);
      EXPECT_NE(r.body.find("nothing was changed"), std::string::npos);
      EXPECT_EQ(Now(), before);
    }
  }
}

TEST_F(ConsoleTest, WithItsTokenEachPostChangesWhatItNames) {
  // The list is built once, from the starting state, and its cases then run in order on a state
  // that each of them has changed.
  for (const PostCase& c : PostCases(ts.st)) {
    SCOPED_TRACE(c.path);
    // A new session each time, because the first case signs out and would leave the others without
    // one.
    const std::string session = SignIn();
    const std::string csrf = CsrfFor(session);
    // Taken after signing in, or the new session would count as the change and each case would
    // pass whatever its POST did.
    const std::string before = Now();
    const ConsoleResponse r = test::AnswerOf(console, Request("POST", c.path, c.body + "&csrf=" + csrf, Cookie(session)));
    EXPECT_EQ(r.status, 200) << r.body;
    // Says that something moved, not what. A case whose command did the wrong thing would need a
    // test of its own.
    EXPECT_NE(Now(), before);
  }
  // The restart waits for the event loop, after the answer.
  EXPECT_EQ(restarts, 0);
  ts.host.RunDeferred();
  EXPECT_EQ(restarts, 1);
}

TEST_F(ConsoleTest, APageChangesNothingAndEachOfItsFormsCarriesTheToken) {
  const std::string session = SignIn();
  const std::string csrf = CsrfFor(session);
  // Stops here if no token was found; the counts below search for this very value and mean nothing
  // without it.
  ASSERT_EQ(csrf.size(), 64u);
  const std::string before = Now();
  for (const char* path : kGetPaths) {
    SCOPED_TRACE(path);
    const ConsoleResponse r = test::AnswerOf(console, Request("GET", path, {}, Cookie(session)));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(Now(), before);
    // The number of POST forms must equal the number of hidden fields with this session's token,
    // so a form added without its token makes the two differ.
    const size_t posts = CountOf(r.body, "<form method=\"post\"");
    EXPECT_GE(posts, 1u);  // "Sign out" at least
    EXPECT_EQ(CountOf(r.body, "<input type=\"hidden\" name=\"csrf\" value=\"" + csrf + "\">"), posts);
    // The one other form picks the forum whose messages the post page shows.
    EXPECT_EQ(CountOf(r.body, "<form"), posts + (std::string(path) == "/operator/post" ? 1 : 0));
  }
  // A GET of a route that changes something changes nothing either.
  for (const PostCase& c : PostCases(ts.st)) {
    // Sends a valid token, so that nothing but the method stands in the way. The status is not
    // checked here; the test of the routes does that.
    test::AnswerOf(console, Request("GET", c.path, c.body + "&csrf=" + csrf, Cookie(session)));
    EXPECT_EQ(Now(), before) << c.path;
  }
}

TEST_F(ConsoleTest, TheSessionCookieCarriesItsFlags) {
  ts.st.live.OperatorTrustedProxy = "10.0.0.5";
  struct Case {
    const char* peer;
    const char* proto;
    bool secure;
    const char* why;
  };
  const Case cases[] = {
      {"127.0.0.1", "", false, "straight to the console"},
      {"10.0.0.5", "https", true, "a trusted proxy that was reached over https"},
      {"10.0.0.5", "HTTPS", true, "the scheme in any case"},
      {"10.0.0.5", "http", false, "a trusted proxy reached over http"},
      {"127.0.0.1", "https", false, "anyone can write the header; only a trusted proxy counts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ConsoleRequest base;
    base.peer = c.peer;
    base.forwardedProto = c.proto;
    // The console is told this by whoever builds the request, here by the test. The address must
    // stay the same as in the setting above.
    base.fromTrustedProxy = std::string(c.peer) == "10.0.0.5";
    ConsoleResponse r;
    ASSERT_FALSE(SignIn(kPassword, c.peer, &r, base).empty());
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.location, "/operator/");
    std::string cookie;
    // `token` is the bare value, `cookie` the whole text with its attributes, which the checks
    // below search.
    const std::string token = SetCookie(r, kSessionCookie, &cookie);
    EXPECT_EQ(token.size(), 64u);
    EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("; SameSite=Strict"), std::string::npos);
    EXPECT_NE(cookie.find("; Path=/operator/"), std::string::npos);
    // Compares presence with expectation, so a flag that is there when it should not be fails just
    // as a missing one does.
    EXPECT_EQ(cookie.find("; Secure") != std::string::npos, c.secure) << cookie;
    // The cookie must also reach the header as it stands in the response, on a line of its own.
    EXPECT_NE(r.Text().find("Set-Cookie: " + cookie + "\r\n"), std::string::npos);
  }
}

// Five failures slow an address down to a guess a minute, the right
// password too, and never lock it out: the operator on the loopback (an
// SSH tunnel) is in again within the minute.
TEST_F(ConsoleTest, FiveFailuresSlowTheAddressToAGuessAMinute) {
  // The loopback, in IPv4 and IPv6, goes through the same steps as a remote address: its own
  // budget spares it nothing.
  for (const char* address : {"192.0.2.1", "127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    ConsoleResponse r;
    // All five are still judged, hence the 403; the limit begins with the sixth try.
    for (int i = 1; i <= 5; ++i) {
      EXPECT_TRUE(SignIn("wrong", address, &r).empty());
      EXPECT_EQ(r.status, 403) << i;
      EXPECT_NE(r.body.find("Wrong password."), std::string::npos);
    }
    // Even the right password waits for the next minute, and is told how long.
    EXPECT_TRUE(SignIn(kPassword, address, &r).empty());
    // 429 and not 403: the try is turned away for its timing, and the answer says nothing about
    // the password.
    EXPECT_EQ(r.status, 429);
    EXPECT_NE(r.body.find("Too many failed sign-ins from your address: wait 60 seconds"), std::string::npos)
        << r.body;
    // One second short of the minute. The answer must count down to "1 second", in the singular.
    ts.host.Advance(59);
    EXPECT_TRUE(SignIn(kPassword, address, &r).empty());
    EXPECT_NE(r.body.find("wait 1 second before"), std::string::npos) << r.body;
    // Completes the 60 seconds, and exactly one guess is free again.
    ts.host.Advance(1);
    // A guess a minute, right or wrong.
    EXPECT_TRUE(SignIn("wrong", address, &r).empty());
    EXPECT_EQ(r.status, 403);
    // The wrong guess has used up this minute, so even the right password has to wait for the
    // next.
    EXPECT_TRUE(SignIn(kPassword, address, &r).empty());
    EXPECT_EQ(r.status, 429);
    ts.host.Advance(60);
    // Had the earlier failures been kept, the wrong guess that follows would use up the minute and
    // the last sign-in would be refused.
    EXPECT_FALSE(SignIn(kPassword, address).empty());
    // A sign-in forgets the failures.
    EXPECT_TRUE(SignIn("wrong", address, &r).empty());
    EXPECT_EQ(r.status, 403);
    EXPECT_FALSE(SignIn(kPassword, address).empty());
    // Gives the next address a fresh minute, whatever the shared budgets have counted in this one.
    ts.host.Advance(60);
  }
}

// Guesses spread over many addresses are counted by network and all
// together; the loopback is held to its own address's budget only.
TEST_F(ConsoleTest, GuessesAreCountedByNetworkAndAllTogether) {
  ConsoleResponse r;
  // Ten from one /24, each address new: the eleventh waits.
  for (int i = 1; i <= 10; ++i) {
    // Each address fails once and stays far below its own five, so a refusal can come only from
    // what addresses share.
    SignIn("wrong", "198.51.100." + std::to_string(i), &r);
    EXPECT_EQ(r.status, 403) << i;
  }
  EXPECT_TRUE(SignIn(kPassword, "198.51.100.200", &r).empty());
  EXPECT_EQ(r.status, 429);
  // The wording differs from that of the address's own limit, which tells the test which budget
  // refused.
  EXPECT_NE(r.body.find("Too many sign-ins are being tried at the moment: wait 60 seconds"), std::string::npos)
      << r.body;
  // An IPv6 /64 is one network as well.
  for (int i = 1; i <= 10; ++i) {
    // These differ only in the last group, so the first 64 bits, 2001:db8:1:2, are the same for
    // all ten.
    SignIn("wrong", "2001:db8:1:2::" + std::to_string(i), &r);
    EXPECT_EQ(r.status, 403) << i;
  }
  // Far from the others within the lower half of the address, yet in the same /64.
  EXPECT_TRUE(SignIn(kPassword, "2001:db8:1:2:ffff::1", &r).empty());
  EXPECT_EQ(r.status, 429);
  // Thirty a minute from everywhere together.
  for (int i = 1; i <= 10; ++i) {
    // Ten different /24 networks, so the network budget does not apply. With the clock standing
    // still the sum is 10 + 10 + 10 = 30. The two refused tries in between are not counted, or the
    // last of these would already get a 429.
    SignIn("wrong", "203.0." + std::to_string(i) + ".7", &r);
    EXPECT_EQ(r.status, 403) << i;
  }
  // A new address in a new network: only the total can refuse it, as the thirty-first guess.
  EXPECT_TRUE(SignIn(kPassword, "192.0.2.1", &r).empty());
  EXPECT_EQ(r.status, 429);
  EXPECT_NE(r.body.find("Too many sign-ins are being tried"), std::string::npos) << r.body;
  // The operator on the machine itself is not shut out by them.
  EXPECT_FALSE(SignIn(kPassword, "127.0.0.1").empty());
  EXPECT_FALSE(SignIn(kPassword, "::1").empty());
  // A thousand refusals more cost the log one line a minute.
  for (int i = 0; i < 1000; ++i) SignIn("wrong", "192.0.2." + std::to_string(i % 200), &r);
  EXPECT_EQ(r.status, 429);
  // The single line also stands for the refusals before this loop, since all of them fall into the
  // same minute.
  EXPECT_EQ(CountOf(dir.Read(kOperatorLogName), "SIGN IN REFUSED"), 1u);
  // A minute later the shared budgets are free again, for the network that had used up its ten as
  // well.
  ts.host.Advance(60);
  EXPECT_FALSE(SignIn(kPassword, "192.0.2.1").empty());
  EXPECT_FALSE(SignIn(kPassword, "198.51.100.200").empty());
}

// Addresses without end, each within every budget: the table keeps its
// bound, and an address slowed down stays slowed while others come and go.
TEST(SignInBudget, ItsTableStaysBoundedAndKeepsTheSlowedAddresses) {
  // Used directly, without a console: Take asks for a guess, and Settle reports the outcome of one
  // that was granted, with true for a failure.
  SignInBudget budget;
  ConsoleTime now{1000, 1000};
  // Moves both clocks together, `tick` in milliseconds and `civil` in whole seconds.
  const auto step = [&now](int ms) {
    now.tick += uint32_t(ms);
    now.civil += ms / 1000;
  };
  // After these failures the address is slowed. It has to stay so while the loop below fills the
  // table.
  for (int i = 0; i < kFailuresBeforeSlowing; ++i) {
    ASSERT_EQ(budget.Take("192.0.2.1", now, 60000).why, SignInBudget::Why::kTaken);
    budget.Settle("192.0.2.1", now, true);
  }
  // At 2.5 seconds a step this is 24 new addresses a minute, which leaves room under the total of
  // 30 for the slowed address's own guesses.
  for (int i = 0; i < 3000; ++i) {
    step(2500);  // within 30 a minute, the slowed address's guesses with them
    const std::string address = "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1";
    ASSERT_EQ(budget.Take(address, now, 60000).why, SignInBudget::Why::kTaken) << i;
    budget.Settle(address, now, true);
    // Checked after each step, so that the table may not outgrow its bound even for a moment.
    EXPECT_LE(budget.Count(), kMaxSignInAddresses);
    if (i % 20 == 0) {
      // A guess a minute for the slowed one, its failures kept: every
      // other try, 50 seconds apart.
      const SignInBudget::Guess g = budget.Take("192.0.2.1", now, 60000);
      // At i = 20 only 52.5 seconds have passed since the last failure, so it is refused; at i =
      // 40 it is 102.5 seconds, and the guess is taken. From then on the tries alternate, 50 and
      // 100 seconds after the last one taken. Had the address been dropped from the table, the try
      // at i = 20 would be taken.
      EXPECT_EQ(g.why, i > 0 && i % 40 == 0 ? SignInBudget::Why::kTaken : SignInBudget::Why::kAddress) << i;
      // Only a guess that was granted is settled. Settling it as a failure keeps the address
      // slowed for the next round.
      if (g.why == SignInBudget::Why::kTaken) budget.Settle("192.0.2.1", now, true);
    }
  }
}

// Checks that answer later, as the running program's do: the guesses
// under way count, and what the console held is looked at again when the
// verdict comes.
TEST_F(ConsoleTest, AGuessUnderWayCountsAndItsVerdictIsTakenAsItThenStands) {
  // One check under way: what the console handed over, and the callback through which the test
  // gives its verdict whenever it likes.
  struct Check {
    std::string hash, password;
    std::function<void(bool)> done;
  };
  std::vector<Check> checks;
  // Held by pointer so that the test can destroy the console while a check is still open.
  auto slow = std::make_unique<Console>(
      ts.st, [] {}, std::function<std::string()>{},
      [&checks](const std::string& h, const std::string& p, std::function<void(bool)> done) {
        checks.push_back({h, p, std::move(done)});
      });
  // One form serves all the posts below, so its token has to stay good for more than one try.
  const ConsoleResponse form = test::AnswerOf(*slow, Request("GET", "/operator/"));
  const std::string cookie = std::string(kSignInCookie) + "=" + SetCookie(form, kSignInCookie);
  const auto post = [&](const std::string& password, std::vector<ConsoleResponse>& answers) {
    ConsoleRequest r = Request("POST", "/operator/signin", "csrf=" + CsrfOf(form.body) + "&password=" + password,
                               cookie);
    // Not the loopback, so the shared budgets apply to this address too.
    r.peer = "192.0.2.9";
    // The answer may come long after Handle has returned, so `answers` is captured by reference
    // and has to live as long as a check may still be open.
    slow->Handle(r, [&answers](ConsoleResponse a) { answers.push_back(std::move(a)); });
  };
  std::vector<ConsoleResponse> answers;
  // Six at once: five are checked, the sixth waits for the next minute at once.
  for (int i = 0; i < 6; ++i) post(i == 5 ? kPassword : "wrong", answers);
  // No verdict has been given yet. The five guesses count from the moment they are taken; if they
  // counted only once judged, any number sent at the same time would be checked.
  ASSERT_EQ(checks.size(), 5u);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 429);
  // Each verdict brings one answer. The refusal came first and stays at index 0, so the 403s are
  // found at 1 to 5.
  for (Check& c : checks) c.done(false);
  ASSERT_EQ(answers.size(), 6u);
  for (size_t i = 1; i < 6; ++i) EXPECT_EQ(answers[i].status, 403) << i;

  // The right password, but the hash changed while it was checked: no session.
  ts.host.Advance(60);
  checks.clear();
  answers.clear();
  post(kPassword, answers);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].password, kPassword);
  // Happens between the check's start and its verdict, as when the password is changed in the
  // settings meanwhile.
  ts.st.live.OperatorPassword = CheapHash("another");
  // The verdict is true, since the password fits the hash that was handed over. The 403 therefore
  // comes from the second look at the setting and not from a wrong password.
  checks[0].done(OperatorPasswordMatches(checks[0].hash, checks[0].password));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 403);
  EXPECT_EQ(slow->sessions().Count(), 0u);

  // A check that fails answers so, once.
  Console failing(ts.st, [] {}, std::function<std::string()>{},
                  [](const std::string&, const std::string&, const std::function<void(bool)>&) {
                    throw std::runtime_error("out of memory");
                  });
  // This console is a different one, so it gets a form of its own to answer.
  const ConsoleResponse failingForm = test::AnswerOf(failing, Request("GET", "/operator/"));
  ConsoleRequest r = Request("POST", "/operator/signin", "csrf=" + CsrfOf(failingForm.body) + "&password=x",
                             std::string(kSignInCookie) + "=" + SetCookie(failingForm, kSignInCookie));
  // Counted because the check throws from within Handle: the exception must become an answer, and
  // must not lead to a second one.
  int given = 0;
  failing.Handle(r, [&given](const ConsoleResponse& a) {
    ++given;
    EXPECT_EQ(a.status, 500);
    EXPECT_NE(a.body.find("could not be answered (out of memory)"), std::string::npos) << a.body;
  });
  EXPECT_EQ(given, 1);

  // A verdict that comes once the console is gone is dropped.
  ts.host.Advance(60);
  checks.clear();
  answers.clear();
  // This is the right password by now, since the hash was changed above. Only the missing console
  // keeps it from opening a session.
  post("another", answers);
  ASSERT_EQ(checks.size(), 1u);
  // The callback in `checks` outlives the console. It has to notice this by itself, because the
  // call below comes after the object is gone.
  slow.reset();
  checks[0].done(true);
  EXPECT_TRUE(answers.empty());
}

TEST_F(ConsoleTest, FailuresSpreadOverMoreThanFifteenMinutesRefuseNothing) {
  // Eight failures are more than the five that slow an address down, but they lie at 0, 4, 8, 12,
  // 16 minutes and so on. When the one at 16 comes, the one at 0 is more than 15 minutes old and
  // no longer counts.
  for (int i = 0; i < 8; ++i) {
    ConsoleResponse r;
    SignIn("wrong", "192.0.2.1", &r);
    EXPECT_EQ(r.status, 403) << i;
    ts.host.Advance(4 * 60);  // four failures at most in any 15 minutes
  }
  EXPECT_FALSE(SignIn(kPassword, "192.0.2.1").empty());
}

TEST_F(ConsoleTest, BehindATrustedProxyFailuresCountByTheForwardedAddress) {
  ts.st.live.OperatorTrustedProxy = "10.0.0.5";
  ConsoleRequest attacker;
  attacker.peer = "10.0.0.5";
  attacker.fromTrustedProxy = true;
  attacker.forwardedFor = "198.51.100.7";
  ConsoleResponse r;
  // The empty peer leaves the proxy's address from `attacker` in place. Five tries are judged and
  // the sixth is refused; `r` keeps the last answer.
  for (int i = 0; i < 6; ++i) SignIn("wrong", "", &r, attacker);
  EXPECT_EQ(r.status, 429);
  // Same peer, other forwarded address. If failures were counted by peer, this sign-in would be
  // refused along with the six before it.
  ConsoleRequest operatorAtHome = attacker;
  operatorAtHome.forwardedFor = "203.0.113.9";
  EXPECT_FALSE(SignIn(kPassword, "", &r, operatorAtHome).empty());
}

TEST_F(ConsoleTest, ASignInFormFromElsewhereIsRefusedAndCountsNoFailure) {
  struct Case {
    std::string cookie, body;
    const char* why;
  };
  // Made up here and never issued by the console. The cases show that cookie and form must both
  // carry a token and that the two must agree.
  const std::string token(64, 'b');
  const Case cases[] = {
      {"", "csrf=" + token + "&password=" + kPassword, "no cookie: a form of another site"},
      {std::string(kSignInCookie) + "=" + token, "password=" + std::string(kPassword), "no token in the form"},
      {std::string(kSignInCookie) + "=" + token, "csrf=" + std::string(64, 'c') + "&password=" + kPassword,
       "tokens that differ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Six tries, one more than the failures an address may have. If they counted, the sixth would
    // get a 429, and so would the sign-in at the end.
    for (int i = 0; i < 6; ++i) {
      const ConsoleResponse r = test::AnswerOf(console, Request("POST", "/operator/signin", c.body, c.cookie));
      EXPECT_EQ(r.status, 403);
      EXPECT_TRUE(SetCookie(r, kSessionCookie).empty());
    }
  }
  EXPECT_FALSE(SignIn().empty());
}

TEST_F(ConsoleTest, ASessionEndsAfterThirtyIdleMinutesAtSignOutAndAtRestart) {
  std::string session = SignIn();
  // One minute short of the limit, and the request that follows starts the idle time anew.
  ts.host.Advance(29 * 60);
  EXPECT_FALSE(IsSignInPage(test::AnswerOf(console, Request("GET", "/operator/forums", {}, Cookie(session)))));
  ts.host.Advance(29 * 60);  // a request 29 minutes ago keeps it
  EXPECT_FALSE(IsSignInPage(test::AnswerOf(console, Request("GET", "/operator/forums", {}, Cookie(session)))));
  // Exactly 30 minutes without a request are enough to end the session.
  ts.host.Advance(30 * 60);
  const ConsoleResponse ended = test::AnswerOf(console, Request("GET", "/operator/forums", {}, Cookie(session)));
  EXPECT_TRUE(IsSignInPage(ended));
  EXPECT_NE(ended.body.find("Your session has ended"), std::string::npos);

  // A second session, since the first has run out. Signing out must remove the cookie from the
  // browser, with Max-Age=0, and the session from the console.
  session = SignIn();
  const ConsoleResponse out =
      test::AnswerOf(console, Request("POST", "/operator/signout", "csrf=" + CsrfFor(session), Cookie(session)));
  EXPECT_TRUE(IsSignInPage(out));
  std::string cookie;
  SetCookie(out, kSessionCookie, &cookie);
  EXPECT_NE(cookie.find("Max-Age=0"), std::string::npos);
  // Sends the old cookie again, as a browser that ignored its removal would. The console itself
  // must have forgotten the session.
  EXPECT_TRUE(IsSignInPage(test::AnswerOf(console, Request("GET", "/operator/", {}, Cookie(session)))));

  session = SignIn();
  // Called directly, without a restart taking place; what is tested is that a cookie from before
  // no longer opens anything.
  console.EndSessions();
  EXPECT_TRUE(IsSignInPage(test::AnswerOf(console, Request("GET", "/operator/", {}, Cookie(session)))));
}

TEST_F(ConsoleTest, ThePasswordAndItsHashAppearInNoPageAndNoLog) {
  ConsoleResponse r;
  SignIn("wrong", "127.0.0.1", &r);
  // Text() holds the headers as well as the page, so a secret in a cookie or a location would be
  // found too.
  std::string seen = r.Text();
  const std::string session = SignIn(kPassword, "127.0.0.1", &r);
  seen += r.Text();
  const std::string cookie = Cookie(session);
  for (const char* path : kGetPaths) seen += test::AnswerOf(console, Request("GET", path, {}, cookie)).Text();
  for (const PostCase& c : PostCases(ts.st)) {
    // Signing out would end the session, and the remaining posts would bring nothing but sign-in
    // pages.
    if (std::string(c.path) == "/operator/signout") continue;
    seen += test::AnswerOf(console, Request("POST", c.path, c.body + "&csrf=" + CsrfFor(session), cookie)).Text();
  }
  // Read again at the end, because the first visit came before the posts had written their lines.
  seen += test::AnswerOf(console, Request("GET", "/operator/log", {}, cookie)).Text();
  const std::string logs = dir.Read(kOperatorLogName) + ts.st.DebugStatus;
  // Makes sure that there is a log to search; an empty one would pass the checks below without
  // proving anything.
  ASSERT_NE(logs.find("SIGN IN"), std::string::npos);
  // The last entry is the password as a form encodes it, with "+" for the space, in case a
  // request's raw body were shown somewhere.
  for (const std::string& secret : {hash, std::string(kPassword), std::string("correct+horse")}) {
    EXPECT_EQ(seen.find(secret), std::string::npos) << secret;
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
  }
  // The hash's own form, wherever it stands.
  EXPECT_EQ(seen.find("$argon2"), std::string::npos);
}

TEST_F(ConsoleTest, StoredTextsGoIntoPagesEscaped) {
  ts.st.live.ForumsList.push_back("<script>alert(1)</script>");
  // The quote would end an attribute's value if the name were put into one unescaped, so it is
  // more than the tag that has to be handled.
  ts.st.live.AdminUserName = "Op\"<b>";
  ts.Seat(3, "CCCCCCCC", "cccccccc", "<script>alert(2)</script>");
  const std::string session = SignIn();
  for (const char* path : kGetPaths) {
    const std::string page = test::AnswerOf(console, Request("GET", path, {}, Cookie(session))).body;
    EXPECT_EQ(page.find("<script>"), std::string::npos) << path;
    EXPECT_EQ(page.find("<b>"), std::string::npos) << path;
  }
  const std::string forums = test::AnswerOf(console, Request("GET", "/operator/forums", {}, Cookie(session))).body;
  // The name must appear in its escaped form; leaving it out would satisfy the loop above as well.
  EXPECT_NE(forums.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  // A stored message, shown on the post page of its forum.
  ASSERT_TRUE(PostAsOperator(ts.st, 1, "Op", "<script>alert(3)</script>"));
  // Request() takes no query, so the forum to show is set on the result.
  ConsoleRequest activity = Request("GET", "/operator/post", {}, Cookie(session));
  activity.query = "forum=1";
  const std::string post = test::AnswerOf(console, activity).body;
  EXPECT_NE(post.find("&lt;script&gt;alert(3)&lt;/script&gt;"), std::string::npos) << post;
  EXPECT_EQ(post.find("<script>"), std::string::npos);
}

TEST_F(ConsoleTest, EveryActionIsLoggedAndTheLogPageShowsTheLast200Lines) {
  ConsoleRequest fromAfar;
  fromAfar.peer = "192.0.2.44";
  // The empty peer lets the one in `fromAfar` stand, so the log has an address to show that is not
  // the loopback.
  const std::string session = SignIn(kPassword, "", nullptr, fromAfar);
  const std::string csrf = CsrfFor(session);
  // Decodes to a quote, then a carriage return and a line feed in the middle of the name, the
  // characters that could break a quoted line or start a false one.
  ConsoleRequest post = Request("POST", "/operator/forums/add", "csrf=" + csrf + "&name=Quote%22d%0D%0Aname",
                                Cookie(session));
  post.peer = "192.0.2.44";
  test::AnswerOf(console, post);
  const auto lines = LastOperatorLogLines();
  // The sign-in and the added forum. Fetching a page for its token was not logged.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].at(2), "SIGN IN");
  // The fields after the first are the address, the action and what it was done to.
  EXPECT_EQ(lines[1].at(1), "192.0.2.44");
  EXPECT_EQ(lines[1].at(2), "ADD FORUM");
  EXPECT_EQ(lines[1].at(3), "Quote\"d  name");  // one line, read back as written
  // Two entries, two line ends: the break inside the name has become two spaces and does not split
  // the entry.
  EXPECT_EQ(CountOf(dir.Read(kOperatorLogName), "\r\n"), 2u);

  // With the two lines from above the log grows to 252. The last 200 of them are Forum50 to
  // Forum249, so Forum49 is the newest that must not be shown.
  for (int i = 0; i < 250; ++i) {
    post.body = "csrf=" + csrf + "&name=Forum" + std::to_string(i);
    post.path = "/operator/settings/fields/add";
    test::AnswerOf(console, post);
  }
  const std::string page = test::AnswerOf(console, Request("GET", "/operator/log", {}, Cookie(session))).body;
  EXPECT_EQ(CountOf(page, "<tr>") - 1, kOperatorLogShown);  // less the heading row
  EXPECT_NE(page.find("Forum249"), std::string::npos);
  EXPECT_EQ(page.find(">Forum49<"), std::string::npos);
  EXPECT_NE(page.find(">Forum50<"), std::string::npos);
}

// A deletion that names no stored message changes nothing and says why;
// the one that does is logged with the message it took.
TEST_F(ConsoleTest, DeletingAMessageNeedsItsForumAndNumber) {
  const std::string session = SignIn();
  const std::string csrf = CsrfFor(session);
  struct Case {
    const char* body;
    const char* why;
  } cases[] = {
      {"forum=0", "No such message: nothing was deleted."},
      {"forum=0&message=", "No such message: nothing was deleted."},
      {"forum=0&message=x", "No such message: nothing was deleted."},
      {"forum=0&message=-2", "No such message: nothing was deleted."},
      {"forum=0&message=9", "No such message: nothing was deleted."},
      {"forum=1&message=2", "No such message: nothing was deleted."},
      {"message=2", "No such forum: nothing was deleted."},
      {"forum=7&message=2", "No such forum: nothing was deleted."},
  };
  // Taken once for all the cases, so a change made by any of them would also show in those after
  // it.
  const std::string before = Now();
  for (const Case& c : cases) {
    const ConsoleResponse r =
        test::AnswerOf(console, Request("POST", "/operator/post/delete", std::string(c.body) + "&csrf=" + csrf,
                                        Cookie(session)));
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_NE(r.body.find(c.why), std::string::npos) << c.body << r.body;
    EXPECT_EQ(Now(), before) << c.body;
  }
  // Without a query the page shows forum 0. Its delete form must carry the same number that the
  // post below sends.
  const std::string page = test::AnswerOf(console, Request("GET", "/operator/post", {}, Cookie(session))).body;
  EXPECT_NE(page.find("<input type=\"hidden\" name=\"message\" value=\"2\"><button type=\"submit\" "
                      "class=\"danger\">delete</button>"),
            std::string::npos)
      << page;
  const ConsoleResponse r = test::AnswerOf(
      console, Request("POST", "/operator/post/delete", "forum=0&message=2&csrf=" + csrf, Cookie(session)));
  EXPECT_EQ(r.status, 200);
  // The answer is the page after the deletion, so the text must be gone from it.
  EXPECT_EQ(r.body.find("from Bob"), std::string::npos);
  const auto lines = LastOperatorLogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().at(2), "DELETE MESSAGE");
  EXPECT_EQ(lines.back().at(3), "BobGender:()") << "the sender as the Post page shows him";
  // The forum, number and text can no longer be read once the message is deleted, so they have to
  // be gathered before that.
  EXPECT_EQ(lines.back().at(4), "Main Forum, message 2: from Bob");
}

TEST_F(ConsoleTest, AStaleFormDeletesNoOtherForum) {
  const std::string session = SignIn();
  const std::string csrf = CsrfFor(session);
  // The form showed forum 1 as "Games"; meanwhile the window deleted it.
  ASSERT_EQ(DeleteForum(ts.st, 1), ForumDelete::kDeleted);
  // Forum 1 is "Locked" by now. The number alone would hit it, but the name sent along does not
  // match, and that is what refuses the deletion.
  const ConsoleResponse r =
      test::AnswerOf(console, Request("POST", "/operator/forums/delete", "csrf=" + csrf + "&forum=1&name=Games", Cookie(session)));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(ts.st.live.ForumsList, (std::vector<std::string>{"Main Forum", "Locked"}));
  const ConsoleResponse renamed = test::AnswerOf(console, 
      Request("POST", "/operator/forums/rename", "csrf=" + csrf + "&forum=1&name=Games&newname=Chess", Cookie(session)));
  EXPECT_EQ(renamed.status, 400) << "nor renames one";
  EXPECT_EQ(ts.st.live.ForumsList, (std::vector<std::string>{"Main Forum", "Locked"}));
  // Here number and name do match, so the empty new name is the one thing left to refuse.
  const ConsoleResponse empty = test::AnswerOf(console, 
      Request("POST", "/operator/forums/rename", "csrf=" + csrf + "&forum=1&name=Locked&newname=", Cookie(session)));
  EXPECT_EQ(empty.status, 400) << "an empty name is refused";
  // The same request with a proper new name goes through, which shows that the refusals above were
  // not due to the token or the route.
  EXPECT_EQ(test::AnswerOf(console, Request("POST", "/operator/forums/rename",
                                   "csrf=" + csrf + "&forum=1&name=Locked&newname=Vault", Cookie(session)))
                .status,
            200);
  EXPECT_EQ(ts.st.live.ForumsList, (std::vector<std::string>{"Main Forum", "Vault"}));
}

// The routes' table is what the console answers: a path it does not hold
// is no page, a method its path does not have is refused, and changes
// nothing; the menu of every signed-in page lists the table's pages.
TEST_F(ConsoleTest, APathOrAMethodOutsideTheRoutesIsRefused) {
  const std::string session = SignIn();
  const std::string csrf = CsrfFor(session);
  const std::string before = Now();
  // A route with an empty method stands for all methods. One path may have several rows, so the
  // whole table is searched before the answer is no.
  const auto has = [](std::string_view path, std::string_view method) {
    for (const ConsoleRoute& route : ConsoleRoutes())
      if (route.path == path && (route.method.empty() || route.method == method)) return true;
    return false;
  };
  for (const ConsoleRoute& route : ConsoleRoutes()) {
    for (const char* method : {"GET", "POST", "PUT", "HEAD"}) {
      // Leaves out the pairs the table does hold, as those would be answered and might change
      // something. What remains is a known path with a method it lacks, hence 405 and not 404.
      if (has(route.path, method)) continue;
      SCOPED_TRACE(std::string(method) + " " + std::string(route.path));
      const ConsoleResponse r =
          test::AnswerOf(console, Request(method, std::string(route.path), "csrf=" + csrf, Cookie(session)));
      EXPECT_EQ(r.status, 405);
      EXPECT_NE(r.body.find("nothing was changed"), std::string::npos);
    }
  }
  // Near misses mostly: a slash too many, a capital letter, a path that goes on after a page's
  // own. Paths are compared exactly, so each of them is unknown.
  for (const char* path : {"/operator/nothing", "/operator/forums/", "/operator/Forums", "/", "/operator/log/x",
                           "/operator/signin/", "/metrics/"}) {
    for (const char* method : {"GET", "POST"}) {
      SCOPED_TRACE(std::string(method) + " " + path);
      EXPECT_EQ(test::AnswerOf(console, Request(method, path, "csrf=" + csrf, Cookie(session))).status, 404);
    }
  }
  // The one path without its final slash that is answered, by sending the browser on.
  const ConsoleResponse moved = test::AnswerOf(console, Request("GET", "/operator", {}, Cookie(session)));
  EXPECT_EQ(moved.status, 303);
  EXPECT_EQ(moved.location, "/operator/");
  // One comparison for all the requests above, including those sent with a valid token.
  EXPECT_EQ(Now(), before);

  // The menu: the table's pages that have an entry, in its order; these
  // six at least.
  std::string menu;
  for (const ConsoleRoute& route : ConsoleRoutes()) {
    if (route.menu) menu.append("<a href=\"").append(route.path).append("\">").append(route.title).append("</a>");
  }
  size_t at = 0;
  for (const char* entry : {"<a href=\"/operator/\">Overview</a>", "<a href=\"/operator/forums\">Forums</a>",
                            "<a href=\"/operator/visitors\">Visitors</a>", "<a href=\"/operator/post\">Post</a>",
                            "<a href=\"/operator/settings\">Settings</a>", "<a href=\"/operator/log\">Log</a>"}) {
    // The search goes on from the last hit, so the six entries must come in this order; others may
    // stand between them.
    at = menu.find(entry, at);
    ASSERT_NE(at, std::string::npos) << entry << " in " << menu;
  }
  for (const ConsoleRoute& route : ConsoleRoutes()) {
    if (!route.menu) continue;
    SCOPED_TRACE(route.path);
    const std::string page = test::AnswerOf(console, Request("GET", std::string(route.path), {}, Cookie(session))).body;
    // The closing quote and bracket are part of the text, so "/operator/" does not match the links
    // that merely begin with it.
    const std::string current = "<a href=\"" + std::string(route.path) + "\">";
    std::string shown = menu;
    // On its own page an entry is marked as the current one. The expected menu is the common one
    // with just that link replaced.
    shown.replace(shown.find(current), current.size(),
                  "<a href=\"" + std::string(route.path) + "\" aria-current=\"page\">");
    // The menu must stand between the opening tag and the form that follows it, complete and with
    // nothing in between.
    EXPECT_NE(page.find("<nav>" + shown + "<form"), std::string::npos) << page.substr(0, 3000);
    EXPECT_NE(page.find("<h2>" + std::string(route.title) + "</h2>"), std::string::npos);
  }
}

}  // namespace
}  // namespace pvx
