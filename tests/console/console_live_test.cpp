// The console of the real program: on its own port, and only there; one
// request per connection; none at all without an operator password.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/secrets.h"
#include "support/console_client.h"
#include "support/live_server.h"
#include "support/program_run.h"

namespace pvx {
namespace {

using test::BodyOf;
using test::CookieSet;
using test::CsrfIn;
using test::Exchange;
using test::LiveServer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Waits (a bounded while) for the console's line on standard output.
bool WaitForConsoleLine(const LiveServer& server) {
  for (int i = 0; i < 300; ++i) {
    if (server.Output().find("operator's console on http://127.0.0.1:") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string Get(int port, const std::string& path, const std::string& cookie = {}) {
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
  return Exchange(port, request + "\r\n");
}

std::string Post(int port, const std::string& path, const std::string& body, const std::string& cookie) {
  return Exchange(port, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
                            "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST(ConsoleLive, AnswersOnItsOwnPortAndNotOnTheVisitorsPort) {
  const int consolePort = test::FreeLoopbackPort();
  LiveServer server({"OperatorPort=" + std::to_string(consolePort),
                     "OperatorPassword=" + HashOperatorPassword("live password")});
  ASSERT_TRUE(WaitForConsoleLine(server)) << server.Output() << server.ErrorOutput();

  const std::string form = Get(consolePort, "/operator/");
  ASSERT_EQ(form.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << form;
  EXPECT_NE(form.find("<title>Palaverix console: Sign in</title>"), std::string::npos);
  const std::string signIn = CookieSet(form, "pvx_signin");
  ASSERT_EQ(signIn.size(), 64u);
  const std::string answer = Post(consolePort, "/operator/signin",
                                  "csrf=" + CsrfIn(BodyOf(form)) + "&password=live+password",
                                  "pvx_signin=" + signIn);
  ASSERT_EQ(answer.rfind("HTTP/1.0 303 See Other\r\n", 0), 0u) << answer;
  const std::string session = CookieSet(answer, "pvx_session");
  ASSERT_EQ(session.size(), 64u);
  const std::string forums = Get(consolePort, "/operator/forums", "pvx_session=" + session);
  EXPECT_NE(forums.find("<title>Palaverix console: Forums</title>"), std::string::npos) << forums;
  EXPECT_NE(forums.find("Main Forum"), std::string::npos);

  // The visitors' port keeps answering as it always did: no console page,
  // no cookie, and a console form posted there does nothing.
  for (const char* path : {"/operator/", "/operator/forums", "/operator/log"}) {
    const std::string there = Get(server.port(), path, "pvx_session=" + session);
    EXPECT_EQ(there.find("Palaverix console"), std::string::npos) << path;
    EXPECT_EQ(there.find("Set-Cookie"), std::string::npos) << path;
  }
  Post(server.port(), "/operator/forums/add", "csrf=" + CsrfIn(BodyOf(forums)) + "&name=Sneaky",
       "pvx_session=" + session);
  EXPECT_EQ(Get(consolePort, "/operator/forums", "pvx_session=" + session).find("Sneaky"), std::string::npos);
}

TEST(ConsoleLive, ASlowConnectionDoesNotHoldTheOthersAndAnOversizeOneIsRefused) {
  const int consolePort = test::FreeLoopbackPort();
  LiveServer server({"OperatorPort=" + std::to_string(consolePort),
                     "OperatorPassword=" + HashOperatorPassword("live password")});
  ASSERT_TRUE(WaitForConsoleLine(server));
  // Half a request, then nothing.
  const int slow = test::ConnectTo(consolePort);
  ASSERT_GE(slow, 0);
  const std::string half = "GET /operator/ HTTP/1.1\r\nHost:";
  ASSERT_EQ(::send(slow, half.data(), half.size(), MSG_NOSIGNAL), ssize_t(half.size()));
  EXPECT_NE(Get(consolePort, "/operator/").find("Palaverix console: Sign in"), std::string::npos);

  // Refused as soon as its head says so (sending the body too would have
  // the refusal meet a reset).
  const std::string huge = "POST /operator/signin HTTP/1.1\r\nContent-Length: 70000\r\n\r\n";
  bool closed = false;
  const std::string refused = Exchange(consolePort, huge, 5000, &closed);
  EXPECT_EQ(refused.rfind("HTTP/1.0 413 ", 0), 0u) << refused.substr(0, 200);
  EXPECT_TRUE(closed);

  // The slow one is cut in the end (the bound is well above the console's
  // 10 s), with no answer.
  const std::string got = test::ReadUntilClosed(slow, 30000, &closed);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(got.empty()) << got;
  ::close(slow);
}

TEST(ConsoleLive, WithoutAnOperatorPasswordThereIsNoConsole) {
  const int consolePort = test::FreeLoopbackPort();
  LiveServer server({"OperatorPort=" + std::to_string(consolePort)});
  EXPECT_EQ(server.Output().find("operator's console"), std::string::npos);
  const int fd = test::ConnectTo(consolePort);
  EXPECT_LT(fd, 0);
  if (fd >= 0) ::close(fd);
}

// What a sign-in form gives: its cookie and token, good for many posts.
struct SignInForm {
  std::string cookie, csrf;
};
SignInForm FetchSignInForm(int port) {
  const std::string form = Get(port, "/operator/");
  return {"pvx_signin=" + CookieSet(form, "pvx_signin"), CsrfIn(BodyOf(form))};
}

// A sign-in from `from` with `headers` (whole lines) added; the answer.
std::string SignInFrom(const std::string& from, int port, const SignInForm& form, const std::string& password,
                       const std::string& headers = {}, int timeoutMs = 5000) {
  const std::string body = "csrf=" + form.csrf + "&password=" + test::FormEncode(password);
  return test::ExchangeFrom(from, port,
                            "POST /operator/signin HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + form.cookie +
                                "\r\n" + headers + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body,
                            timeoutMs);
}

int StatusOf(const std::string& response) {
  return response.rfind("HTTP/1.0 ", 0) == 0 ? std::atoi(response.c_str() + 9) : 0;
}

// Connections that send nothing and are made again a tenth of a second
// after the server cuts them, from `addresses` × `each`, until stopped.
class IdleHolders {
 public:
  IdleHolders(int port, std::vector<std::string> addresses, int each) : port_(port) {
    for (const std::string& a : addresses)
      for (int i = 0; i < each; ++i) held_.push_back({a, test::ConnectFrom(a, port_), Clock::now()});
    thread_ = std::thread([this] { Hold(); });
  }
  ~IdleHolders() {
    stop_ = true;
    thread_.join();
    for (const Held& h : held_)
      if (h.fd >= 0) ::close(h.fd);
  }
  int remade() const { return remade_; }
  // The longest a connection was held before the server cut it, in ms.
  int longestHeldMs() const { return longestHeldMs_; }

 private:
  struct Held {
    std::string address;
    int fd;
    Clock::time_point cut;  // when it was cut, or made
  };
  void Hold() {
    while (!stop_) {
      std::vector<pollfd> polled;
      for (const Held& h : held_) polled.push_back({h.fd, POLLIN, 0});
      ::poll(polled.data(), polled.size(), 20);
      for (size_t i = 0; i < held_.size(); ++i) {
        Held& h = held_[i];
        char byte;
        if (h.fd >= 0 && (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) &&
            ::recv(h.fd, &byte, 1, MSG_DONTWAIT) <= 0) {
          ::close(h.fd);
          h.fd = -1;
          const int heldMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - h.cut).count());
          longestHeldMs_ = std::max(longestHeldMs_.load(), heldMs);
          h.cut = Clock::now();
        }
        if (h.fd < 0 && Clock::now() - h.cut >= 100ms) {
          h.fd = test::ConnectFrom(h.address, port_);
          h.cut = Clock::now();
          ++remade_;
        }
      }
    }
  }

  int port_;
  std::vector<Held> held_;
  std::atomic<bool> stop_{false};
  std::atomic<int> remade_{0};
  std::atomic<int> longestHeldMs_{0};
  std::thread thread_;
};

// Forty idle connections from twenty addresses, made again whenever cut,
// hold every place of the console that anyone may take: the operator on
// the loopback (an SSH tunnel's) and the one forwarded by the console's
// proxy are served at once, before and after the idle ones are cut.
TEST(ConsoleLive, IdleConnectionsFromManyAddressesDoNotKeepTheOperatorOut) {
  const int consolePort = test::FreeLoopbackPort();
  LiveServer server({"OperatorPort=" + std::to_string(consolePort),
                     "OperatorPassword=" + HashOperatorPassword("live password"),
                     "OperatorTrustedProxy=127.0.0.50"});
  ASSERT_TRUE(WaitForConsoleLine(server));
  std::vector<std::string> attackers;
  for (int n = 1; n <= 20; ++n) attackers.push_back("127.0.1." + std::to_string(n));
  IdleHolders holders(consolePort, attackers, 2);
  std::this_thread::sleep_for(300ms);  // every place taken, the rest waiting or cut

  struct Way {
    const char* from;
    const char* headers;
  };
  double slowestMs = 0;
  const auto served = [&] {
    for (const Way& way : {Way{"127.0.0.1", ""}, Way{"127.0.0.50", "X-Forwarded-For: 203.0.113.9\r\n"}}) {
      const auto start = Clock::now();
      const std::string page = test::ExchangeFrom(
          way.from, consolePort, std::string("GET /operator/ HTTP/1.0\r\n") + way.headers + "\r\n", 2000);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      slowestMs = std::max(slowestMs, ms);
      EXPECT_NE(page.find("Palaverix console: Sign in"), std::string::npos)
          << "from " << way.from << " after " << ms << " ms: " << page;
    }
  };
  served();
  // While others wait, the idle ones let in are cut two seconds after
  // (long before the 10-second cut of every connection): the door keeps
  // turning, and the operator is still served.
  for (int i = 0; i < 80 && holders.longestHeldMs() < 1500; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_GE(holders.longestHeldMs(), 1500);
  EXPECT_LT(holders.longestHeldMs(), 9000);
  served();
  std::printf("the operator served within %.1f ms; idle connections made again %d times, held %d ms at most\n",
              slowestMs, holders.remade(), holders.longestHeldMs());
  EXPECT_TRUE(server.running());
}

// Wrong guesses from 300 addresses, six at a time, while the chat's login
// page is fetched over and over: at the real minute, 1200 of them are
// refused past the budget without a check; with the minute shortened to
// the least, so that the budget lets every guess be checked, the checks
// keep their own thread busy. Either way the login page stays within
// twice its median before the flood.
TEST(ConsoleLive, AFloodOfGuessesIsRefusedPastTheBudgetAndNeverStallsTheChat) {
  struct Case {
    const char* minute;  // TestSignInMinuteMs=
    int guesses;
    int mostChecked, leastChecked;
    const char* why;
  };
  const Case cases[] = {
      {"", 1200, 30, 1, "the budget: 30 a minute at most"},
      {"100", 48, 48, 24, "every guess checked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const int consolePort = test::FreeLoopbackPort();
    LiveServer server({"OperatorPort=" + std::to_string(consolePort),
                       "OperatorPassword=" + HashOperatorPassword("live password"),
                       std::string("TestSignInMinuteMs=") + c.minute});
    ASSERT_TRUE(WaitForConsoleLine(server));
    const SignInForm form = FetchSignInForm(consolePort);
    ASSERT_EQ(form.csrf.size(), 64u);

    const auto loginPageMs = [&] {
      const auto start = Clock::now();
      const std::string page = test::ExchangeFrom("127.0.0.3", server.port(), "GET /palaverix/ HTTP/1.0\r\n\r\n");
      EXPECT_NE(page.find("UserName"), std::string::npos);
      return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    const auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v.empty() ? 0.0 : v[v.size() / 2];
    };
    std::vector<double> before, during;
    for (int i = 0; i < 40; ++i) before.push_back(loginPageMs());

    std::atomic<int> checked{0}, refused{0}, other{0};
    std::atomic<bool> flooding{true};
    std::vector<std::thread> guessers;
    for (int t = 0; t < 6; ++t) {
      guessers.emplace_back([&, t] {
        for (int g = t; g < c.guesses; g += 6) {
          const int n = g % 300;
          const std::string from = "127.0." + std::to_string(2 + n / 250) + "." + std::to_string(1 + n % 250);
          const int status = StatusOf(SignInFrom(from, consolePort, form, "guess " + std::to_string(g), {}, 15000));
          (status == 403 ? checked : status == 429 ? refused : other)++;
        }
      });
    }
    std::thread watcher([&] {
      while (flooding) during.push_back(loginPageMs());
    });
    for (std::thread& t : guessers) t.join();
    flooding = false;
    watcher.join();

    EXPECT_EQ(other.load(), 0);
    EXPECT_LE(checked.load(), c.mostChecked);
    EXPECT_GE(checked.load(), c.leastChecked);
    EXPECT_EQ(checked + refused, c.guesses);
    const double ratio = median(during) / median(before);
    std::printf("%s: login page median %.2f ms before, %.2f ms during %zu pages of the flood (ratio %.2f); "
                "%d guesses checked, %d refused\n",
                c.why, median(before), median(during), during.size(), ratio, checked.load(), refused.load());
    // Twice the median, and 5 ms for a machine that the guessers and the
    // checks crowd (a check on the engine's thread holds it 80 ms and
    // more: the median rose to 300 ms).
    EXPECT_LE(median(during), 2 * median(before) + 5.0);
    EXPECT_TRUE(server.running());
  }
}

// Five wrong passwords on the loopback, as over an SSH tunnel: the right
// one is taken again within the (test's shortened) minute, not refused
// for a quarter of an hour.
TEST(ConsoleLive, TheRightPasswordOverTheLoopbackAfterFiveWrongOnes) {
  const int consolePort = test::FreeLoopbackPort();
  LiveServer server({"OperatorPort=" + std::to_string(consolePort),
                     "OperatorPassword=" + HashOperatorPassword("live password"), "TestSignInMinuteMs=1000"});
  ASSERT_TRUE(WaitForConsoleLine(server));
  const SignInForm form = FetchSignInForm(consolePort);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(StatusOf(SignInFrom("127.0.0.1", consolePort, form, "wrong")), 403) << i;
  const std::string wait = SignInFrom("127.0.0.1", consolePort, form, "live password");
  EXPECT_EQ(StatusOf(wait), 429);
  EXPECT_NE(wait.find("Too many failed sign-ins from your address: wait 1 second before you try again."),
            std::string::npos)
      << wait;
  std::string answer;
  for (int i = 0; i < 50 && StatusOf(answer) != 303; ++i) {
    std::this_thread::sleep_for(100ms);
    answer = SignInFrom("127.0.0.1", consolePort, form, "live password");
  }
  EXPECT_EQ(StatusOf(answer), 303) << answer;
  EXPECT_EQ(CookieSet(answer, "pvx_session").size(), 64u);
}

// A local process may write any X-Forwarded-For: with TrustedProxy= set
// for the visitors' port, the console still counts its guesses as the
// loopback's; only OperatorTrustedProxy= makes it believe the header.
TEST(ConsoleLive, AForgedHeaderFromTheLoopbackCountsAsTheLoopback) {
  struct Case {
    const char* setting;
    int sixth;              // the status of the sixth guess, each from another forged address
    const char* logged;     // the address the console's log names
    const char* why;
  };
  const Case cases[] = {
      {"TrustedProxy=127.0.0.1", 429, "127.0.0.1", "the visitors' proxy is nothing to the console"},
      {"OperatorTrustedProxy=127.0.0.1", 403, "203.0.113.6", "the console's own proxy is believed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const int consolePort = test::FreeLoopbackPort();
    LiveServer server({"OperatorPort=" + std::to_string(consolePort),
                       "OperatorPassword=" + HashOperatorPassword("live password"), c.setting});
    ASSERT_TRUE(WaitForConsoleLine(server));
    const SignInForm form = FetchSignInForm(consolePort);
    int status = 0;
    for (int i = 1; i <= 6; ++i) {
      const std::string forged = "X-Forwarded-For: 203.0.113." + std::to_string(i) + "\r\n";
      status = StatusOf(SignInFrom("127.0.0.1", consolePort, form, "wrong", forged));
      if (i < 6) {
        EXPECT_EQ(status, 403) << i;
      }
    }
    EXPECT_EQ(status, c.sixth);
    std::ifstream log(server.dir() + "/PalaverixOperator.LOG");
    std::stringstream lines;
    lines << log.rdbuf();
    EXPECT_NE(lines.str().find(c.logged), std::string::npos) << lines.str();
  }
}

}  // namespace
}  // namespace pvx
