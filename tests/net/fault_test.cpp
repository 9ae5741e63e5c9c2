// Faults against the running server (the sanitizer build of the program,
// on loopback): a pool held by idle connections, slow clients, oversized
// and malformed requests, a full user table, and visitors churning with
// short idle limits. Each case is bounded in connections and time; after
// each the server must still answer and its error output must hold no
// sanitizer report.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/secrets.h"
#include "support/console_client.h"
#include "support/live_server.h"
#include "support/program_run.h"

namespace pvx::test {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// ---- The server process, seen from outside --------------------------------

// The socket inode listening on `port` (IPv4 or IPv6), from /proc/net.
std::string ListeningInode(int port) {
  char portHex[8];
  std::snprintf(portHex, sizeof portHex, "%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const size_t colon = local.rfind(':');
      if (state == "0A" && colon != std::string::npos && local.substr(colon + 1) == portHex) return inode;
    }
  }
  return {};
}

// The process that holds the socket listening on `port`; -1 if none.
int ServerPid(int port) {
  const std::string target = "socket:[" + ListeningInode(port) + "]";
  DIR* proc = ::opendir("/proc");
  if (!proc) return -1;
  int found = -1;
  while (dirent* e = ::readdir(proc)) {
    const int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    const std::string fdDir = "/proc/" + std::string(e->d_name) + "/fd";
    DIR* fds = ::opendir(fdDir.c_str());
    if (!fds) continue;
    while (dirent* f = ::readdir(fds)) {
      char link[256];
      const ssize_t n = ::readlink((fdDir + "/" + f->d_name).c_str(), link, sizeof link - 1);
      if (n > 0 && std::string(link, size_t(n)) == target) found = pid;
    }
    ::closedir(fds);
    if (found > 0) break;
  }
  ::closedir(proc);
  return found;
}

// User plus system CPU seconds the process has used.
double CpuSeconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  const size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields 3..13 come before utime (14) and stime (15).
  for (int i = 3; i <= 13; ++i) rest >> field;
  rest >> utime >> stime;
  return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

void ExpectHealthy(LiveServer& server, const char* after) {
  EXPECT_TRUE(server.running()) << "the server ended after " << after;
  const std::string page = BodyOf(HttpGet(server.port(), "/palaverix/"));
  EXPECT_NE(page.find("UserName"), std::string::npos) << "no login page after " << after;
  const std::string err = server.ErrorOutput();
  EXPECT_EQ(err.find("ERROR: AddressSanitizer"), std::string::npos) << err;
  EXPECT_EQ(err.find("runtime error:"), std::string::npos) << err;
  EXPECT_EQ(err.find("ERROR: LeakSanitizer"), std::string::npos) << err;
}

// ---- Browser-like requests --------------------------------------------------------

const char* const kChromium =
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
    "Accept-Encoding: gzip, deflate, br\r\nAccept-Language: en-US,en;q=0.9\r\n";

std::string BrowserGet(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n" + kChromium + "\r\n";
}

std::string BrowserPost(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\nContent-Length: " +
         std::to_string(body.size()) +
         "\r\nOrigin: http://127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n" + kChromium +
         "\r\n" + body;
}

// Sends `text` one byte per segment, `gap` apart; returns the open socket.
int SendSlowly(int port, const std::string& text, std::chrono::milliseconds gap) {
  const int fd = ConnectTo(port);
  if (fd < 0) return fd;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  for (char c : text) {
    if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
    std::this_thread::sleep_for(gap);
  }
  return fd;
}

// ---- Pool exhaustion -------------------------------------------------------------

// 60 connections that send nothing hold the 50 serving sockets (10 more
// wait); a browser then asks for the login page. Since others wait, as
// many idle ones as wait are cut once they are a second old rather than by
// the 30-second sweep, and the browser is served at once after that, while
// the server has used next to no CPU meanwhile.
TEST(Fault, PoolHeldByIdleConnectionsFreesAtTheSweepWithoutSpinning) {
  // All from one address: its limit of sockets is raised past the pool.
  LiveServer server({"LogSettings=2", "MaxConnectionsPerAddress=100"});
  const int pid = ServerPid(server.port());
  ASSERT_GT(pid, 0) << "no process listens on port " << server.port();

  std::vector<int> idle;
  for (int k = 0; k < 60; ++k) {
    const int fd = ConnectTo(server.port());
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  const auto opened = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the accepts settle
  const double cpuStart = CpuSeconds(pid);

  const int browser = ConnectTo(server.port());
  ASSERT_GE(browser, 0);
  const std::string request = BrowserGet("/palaverix/");
  ASSERT_EQ(::send(browser, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));

  std::string reply;
  double firstCut = -1, served = -1, cpuBeforeCut = cpuStart;
  int cut = 0;
  char buf[65536];
  while (served < 0 && SecondsSince(opened) < 60) {
    std::vector<pollfd> fds;
    for (int fd : idle) fds.push_back({fd, POLLIN, 0});
    fds.push_back({browser, POLLIN, 0});
    ::poll(fds.data(), fds.size(), 200);
    if (firstCut < 0) cpuBeforeCut = CpuSeconds(pid);
    for (size_t k = 0; k < idle.size(); ++k) {
      if (idle[k] < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (::recv(idle[k], buf, sizeof buf, 0) > 0) {
        ADD_FAILURE() << "an idle connection was sent something";
        continue;
      }
      if (firstCut < 0) firstCut = SecondsSince(opened);
      ++cut;
      ::close(idle[k]);
      idle[k] = -1;
    }
    if (fds.back().revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(browser, buf, sizeof buf, 0);
      if (n > 0) reply.append(buf, size_t(n));
      else served = SecondsSince(opened);
    }
  }
  for (int fd : idle)
    if (fd >= 0) ::close(fd);
  ::close(browser);

  const double waitCpu = cpuBeforeCut - cpuStart;
  std::printf("pool exhaustion: idle connections cut at %.1f s, browser served %.3f s after the cut, "
              "server CPU while the pool was held: %.2f s\n", firstCut, served - firstCut, waitCpu);
  RecordProperty("SecondsToCut", std::to_string(firstCut));
  RecordProperty("CutToServedSeconds", std::to_string(served - firstCut));
  RecordProperty("CpuSecondsWhileHeld", std::to_string(waitCpu));

  ASSERT_GT(served, 0) << "the browser was not served within 60 s";
  EXPECT_NE(BodyOf(reply).find("UserName"), std::string::npos) << reply.substr(0, 300);
  EXPECT_GE(firstCut, 0.9) << "idle connections were cut before they were a second old";
  EXPECT_LT(firstCut, 25.0) << "idle connections waited for the 30-second sweep while others waited";
  EXPECT_GE(cut, 11) << "fewer idle connections were cut than there were others waiting";
  EXPECT_GE(served, firstCut) << "the browser was served while every socket was held";
  EXPECT_LE(served - firstCut, 1.0) << "the waiting browser was not served within a second of the cut";
  EXPECT_LT(waitCpu, 1.5) << "the server used CPU while it waited for a free socket";
  ExpectHealthy(server, "the pool was held");
}

// ---- Slow clients ------------------------------------------------------------------

// A GET and a login sent a byte at a time, and a POST whose body never
// completes: while they crawl, other visitors are served as usual; then the
// slow ones get their pages and the incomplete one nothing.
TEST(Fault, SlowClientsDoNotStallOtherVisitors) {
  LiveServer server({"LogSettings=2"});
  const int port = server.port();
  using namespace std::chrono_literals;

  auto slowGet = std::async(std::launch::async, [port] {
    const int fd = SendSlowly(port, "GET /palaverix/ HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", 60ms);
    std::string reply = ReadUntilClosed(fd, 10000);
    ::close(fd);
    return std::make_pair(reply, Clock::now());
  });
  auto slowLogin = std::async(std::launch::async, [port] {
    const int fd = SendSlowly(port, "POST /USERLOGIN.X HTTP/1.0\r\nContent-Length: 16\r\n\r\nUserName=Snail&\r\n", 40ms);
    std::string reply = ReadUntilClosed(fd, 10000);
    ::close(fd);
    return std::make_pair(reply, Clock::now());
  });
  const int neverDone = ConnectTo(port);
  ASSERT_GE(neverDone, 0);
  const std::string partial = "POST /USERLOGIN.X HTTP/1.0\r\nContent-Length: 100\r\n\r\nUserName=Half";
  ASSERT_EQ(::send(neverDone, partial.data(), partial.size(), MSG_NOSIGNAL), ssize_t(partial.size()));

  std::this_thread::sleep_for(300ms);
  int others = 0;
  double slowest = 0;
  for (int k = 0; k < 10; ++k) {
    const auto t = Clock::now();
    const std::string page = BodyOf(Exchange(port, BrowserGet("/palaverix/")));
    const std::string choice = BodyOf(Exchange(port, BrowserPost("/USERLOGIN.X", "UserName=Quick" + std::to_string(k))));
    slowest = std::max(slowest, SecondsSince(t));
    if (page.find("UserName") != std::string::npos && UniqueIdIn(choice).size() == 8) ++others;
  }
  const auto othersDone = Clock::now();

  const auto [getReply, getDone] = slowGet.get();
  const auto [loginReply, loginDone] = slowLogin.get();
  std::printf("slow clients: 10 quick visitors served meanwhile, slowest pair took %.3f s\n", slowest);
  EXPECT_EQ(others, 10) << "other visitors went unserved while slow clients crawled";
  EXPECT_LT(othersDone, getDone) << "the others had to wait for the byte-a-time GET";
  EXPECT_LT(othersDone, loginDone) << "the others had to wait for the byte-a-time login";
  EXPECT_NE(BodyOf(getReply).find("UserName"), std::string::npos) << getReply.substr(0, 200);
  EXPECT_EQ(UniqueIdIn(BodyOf(loginReply)).size(), 8u) << loginReply.substr(0, 300);

  bool closed = false;
  EXPECT_EQ(ReadUntilClosed(neverDone, 200, &closed), "") << "a request without its whole body was answered";
  EXPECT_FALSE(closed);
  ::close(neverDone);
  ExpectHealthy(server, "slow clients");
}

// ---- Oversized and malformed requests ----------------------------------------------------

enum class Outcome { kAnswered, kAnsweredOrClosed, kClosedAtOnce, kCutBySweep };

struct BadRequest {
  const char* name;
  std::string text;
  Outcome outcome;
  const char* why;
};

std::string Garbage() {
  std::mt19937 random(7);
  std::string g;
  for (int k = 0; k < 4096; ++k) g += char(0x80 + random() % 128);  // no "GET", no header name
  return g;
}

// With the connection life lowered to 10 s (the real 30 s is
// LiveServer.UnansweredRequestsAreCutAfterThirtySeconds's), and a sweep every
// half second: a request that is never complete is cut by the sweep once it
// is that old; the others are closed or answered well before.
TEST(Fault, OversizedAndMalformedRequestsAreClosedOrAnswered) {
  constexpr int kLifeMs = 10000;
  constexpr double kLifeSeconds = kLifeMs / 1000.0;
  LiveServer server({"LogSettings=2", "TestConnectionLifeMs=" + std::to_string(kLifeMs), "TestSweepPeriodMs=500"});
  const std::string twoMiB(2 << 20, 'a');
  const std::vector<BadRequest> cases = {
      {"2 MiB body without a length", "POST /Forum.X HTTP/1.0\r\n\r\nUniqueID=x&Message=" + twoMiB,
       Outcome::kClosedAtOnce, "a request text past 64 KiB closes its connection"},
      {"2 MiB body with its length",
       "POST /Forum.X HTTP/1.0\r\nContent-Length: 2097152\r\n\r\nUniqueID=x&Message=" + twoMiB,
       Outcome::kAnsweredOrClosed, "the length is read from five digits: dispatched at 20971 bytes"},
      {"binary garbage", Garbage(), Outcome::kCutBySweep,
       "never a complete request: cut at the connection life after acceptance"},
      {"request line without spaces", "POSTNOSPACE\r\nContent-Length: 5\r\n\r\nhello", Outcome::kCutBySweep,
       "the first space is in a header: the method is unknown and nothing answers"},
      {"no space at all", "POST/USERLOGIN.X\r\nContent-Length:05\r\n\r\nhello", Outcome::kClosedAtOnce,
       "complete (the length is read from the second character after the colon), but without a space "
       "dispatch fails and closes it"},
      {"GET without spaces", "GETNOSPACE\r\n", Outcome::kClosedAtOnce, "the same for a GET"},
      {"Content-Length 99999, short body",
       "POST /USERLOGIN.X HTTP/1.0\r\nContent-Length: 99999\r\n\r\nUserName=Ann&", Outcome::kCutBySweep,
       "waits for a body that never comes"},
      {"POST headers without CR", "POST /USERLOGIN.X HTTP/1.0\nContent-Length: 13\n\nUserName=Ann&",
       Outcome::kCutBySweep, "no CR LF CR LF: never complete"},
      {"GET headers without CR", "GET /palaverix/ HTTP/1.0\nHost: 127.0.0.1\n\n", Outcome::kAnswered,
       "a GET goes once its first line has ended"},
      {"Content-Length not a number", "POST /USERLOGIN.X HTTP/1.0\r\nContent-Length: abc\r\n\r\nUserName=Ann&",
       Outcome::kCutBySweep, "length 0: never dispatched"},
      {"NUL bytes in the path", std::string("GET /pala\0verix/ HTTP/1.0\r\n\r\n", 30), Outcome::kAnswered,
       "answered with the pointer page"},
      {"header of 64 KiB", "GET /palaverix/ HTTP/1.0\r\nX-Long: " + std::string(65536, 'h') + "\r\n\r\n",
       Outcome::kAnswered, "a GET is answered at its first line end"},
  };
  std::vector<std::future<std::tuple<std::string, bool, double>>> runs;
  for (const BadRequest& c : cases) {
    runs.push_back(std::async(std::launch::async, [&server, &c] {
      const auto start = Clock::now();
      bool closed = false;
      std::string reply = Exchange(server.port(), c.text, 45000, &closed);
      return std::make_tuple(reply, closed, SecondsSince(start));
    }));
  }
  // The server goes on serving while they are held.
  EXPECT_NE(BodyOf(HttpGet(server.port(), "/palaverix/")).find("UserName"), std::string::npos);
  for (size_t k = 0; k < cases.size(); ++k) {
    const auto [reply, closed, seconds] = runs[k].get();
    const BadRequest& c = cases[k];
    SCOPED_TRACE(std::string(c.name) + ": " + c.why);
    std::printf("malformed: %-34s %s after %.1f s\n", c.name,
                reply.empty() ? (closed ? "closed" : "still open") : "answered", seconds);
    EXPECT_TRUE(closed);
    switch (c.outcome) {
      case Outcome::kAnswered:
        EXPECT_EQ(reply.compare(0, 17, "HTTP/1.0 200 OK\r\n"), 0) << reply.substr(0, 100);
        break;
      case Outcome::kAnsweredOrClosed:
        EXPECT_TRUE(reply.empty() || reply.compare(0, 17, "HTTP/1.0 200 OK\r\n") == 0) << reply.substr(0, 100);
        EXPECT_LT(seconds, kLifeSeconds - 2) << "left for the sweep";
        break;
      case Outcome::kClosedAtOnce:
        EXPECT_EQ(reply, "");
        EXPECT_LT(seconds, kLifeSeconds - 2) << "left for the sweep";
        break;
      case Outcome::kCutBySweep:
        EXPECT_EQ(reply, "");
        EXPECT_GE(seconds, kLifeSeconds - 0.5) << "cut before the connection life";
        break;
    }
  }
  ExpectHealthy(server, "malformed requests");
}

// ---- Sustained load ------------------------------------------------------------------

// As many clients as the pool has sockets, each asking again as soon as it
// is answered, for 15 seconds, longer than the connection life after which
// the sweep cuts a connection (lowered to 10 s, the sweep run every half
// second): each enters the chat once, then asks in turn for the login
// page, logs in a passer-by, posts a message and listens. Every request gets its whole response; none is lost, and the
// server is still there afterwards. Handlers let events run, so requests
// nest inside each other's yields here as deep as the load drives them.
TEST(Fault, SustainedLoadOfFiftyClientsLosesNoRequest) {
  constexpr int kClients = 50;
  constexpr int kLifeMs = 10000;
  constexpr auto kRunFor = std::chrono::milliseconds(kLifeMs + 5000);
  // 50 clients from one address: its limit of sockets is raised to the pool,
  // and its limit of visitors lifted, for the passer-by who logs in too.
  LiveServer server({"LogSettings=2", "ForumMax#000=100", "MaxConnectionsPerAddress=50",
                     "MaxVisitorsPerAddress=0", "MaxVisitorsPerNetwork=0",
                     "TestConnectionLifeMs=" + std::to_string(kLifeMs), "TestSweepPeriodMs=500"});
  const int port = server.port();
  std::atomic<int> done{0}, lost{0}, entered{0};
  std::mutex mu;
  double slowest = 0;
  std::string firstLoss;
  const auto start = Clock::now();
  const auto until = start + kRunFor;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      const std::string id = UniqueIdIn(BodyOf(Exchange(port, BrowserPost("/USERLOGIN.X", "UserName=Load" + std::to_string(c)), 40000)));
      if (!IsChatPage(BodyOf(Exchange(port, BrowserPost("/Forum.X", "Message=X0000&UniqueID=" + id), 40000)))) {
        std::lock_guard<std::mutex> lock(mu);
        if (lost++ == 0) firstLoss = "the login or entry of client " + std::to_string(c);
        return;
      }
      ++entered;
      for (int n = 0; Clock::now() < until; ++n) {
        std::string request;
        switch (n % 4) {
          case 0: request = BrowserGet("/palaverix/"); break;
          case 1: request = BrowserPost("/USERLOGIN.X", "UserName=Passer+by"); break;
          case 2: request = BrowserPost("/Forum.X", "UniqueID=" + id + "&Message=load+" + std::to_string(n) + "&PRIVATELIST="); break;
          default: request = BrowserPost("/Forum.X", "UniqueID=" + id + "&Message=&PRIVATELIST="); break;
        }
        const auto t = Clock::now();
        bool closed = false;
        const std::string reply = Exchange(port, request, 40000, &closed);
        const double took = SecondsSince(t);
        const size_t blank = reply.find("\r\n\r\n");
        const size_t lengthAt = reply.find("Content-Length: ");
        const bool whole = closed && blank != std::string::npos && lengthAt != std::string::npos &&
                           std::stoul(reply.substr(lengthAt + 16)) == reply.size() - blank - 4 &&
                           reply.size() > blank + 4;
        std::lock_guard<std::mutex> lock(mu);
        slowest = std::max(slowest, took);
        if (whole) {
          ++done;
        } else if (lost++ == 0) {
          firstLoss = request.substr(0, request.find('\r')) + " -> " + std::to_string(reply.size()) +
                      " bytes after " + std::to_string(took) + " s";
        }
      }
    });
  }
  for (auto& c : clients) c.join();
  const double seconds = SecondsSince(start);
  std::printf("sustained load: %d clients (%d in the chat), %d requests answered in %.1f s (%.0f per second), "
              "%d lost, slowest answer %.2f s\n",
              kClients, entered.load(), done.load(), seconds, done / seconds, lost.load(), slowest);
  RecordProperty("RequestsPerSecond", std::to_string(done / seconds));
  RecordProperty("Lost", lost.load());
  RecordProperty("SlowestSeconds", std::to_string(slowest));
  EXPECT_EQ(entered.load(), kClients) << "not every client got into the chat";
  EXPECT_EQ(lost.load(), 0) << "first lost request: " << firstLoss;
  ExpectHealthy(server, "the sustained load");
}

// ---- A full house ------------------------------------------------------------------

// One address (its visitor limit raised for the test) logs in visitors who
// never enter a forum, as many as the table takes of such logins (a
// quarter of its 10000 slots), and 100 more; those 100 and the next login,
// from another address of the same network, get the "chat is full" page,
// though the sweep has run every 5 seconds meanwhile. Once the operator
// lowers IdleLimit (through his console) below the time they have been
// idle, the next sweep times them out, with no chat page built, writes a
// log-off line for each and frees their slots, and the other address logs
// in. (That a visitor who enters no forum is kept a minute, or IdleLimit
// when that is shorter, is shown on the fake clock, chat/limits_test.cpp;
// that another network's login makes room, there and in
// many_addresses_fault_test.cpp.)
TEST(Fault, FullUserTableRefusesThenTheSweepFreesIt) {
  constexpr int kSlots = 10000 / 4;  // what logins that enter no forum may hold
  constexpr int kTries = kSlots + 100;
  // A visitor who enters no forum is logged off a minute after his login:
  // the table must fill within that. (A sweep more often than every 5 s
  // would slow the filling: each one walks the whole table.)
  constexpr double kMostFillSeconds = 58;
  const int consolePort = FreeLoopbackPort();
  LiveServer server({"LogSettings=1", "IdleLimit=600", "MaxVisitorsPerAddress=10000", "MaxVisitorsPerNetwork=0",
                     "OperatorPort=" + std::to_string(consolePort),
                     "OperatorPassword=" + HashOperatorPassword("fault password")});
  const int port = server.port();
  const std::string attacker = "127.0.0.2", victim = "127.0.0.3";
  ConsoleClient console(server, consolePort, "fault password");
  ASSERT_TRUE(console.ok()) << console.error();

  const auto start = Clock::now();
  std::atomic<int> next{0}, loggedIn{0}, refused{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&] {
      for (int n = next++; n < kTries; n = next++) {
        bool closed = false;
        const auto t = Clock::now();
        const std::string reply = ExchangeFrom(
            attacker, port, BrowserPost("/USERLOGIN.X", "UserName=Fill" + std::to_string(n)), 60000, &closed);
        if (UniqueIdIn(BodyOf(reply)).size() == 8) {
          ++loggedIn;
        } else if (BodyOf(reply).find("the chat is full") != std::string::npos) {
          ++refused;
        } else {
          std::printf("full house: login %d failed after %.1f s (%s, %zu bytes): %.200s\n", n, SecondsSince(t),
                      closed ? "closed" : "open", reply.size(), reply.c_str());
        }
      }
    });
  }
  for (auto& c : clients) c.join();
  const double fillSeconds = SecondsSince(start);
  ASSERT_EQ(loggedIn.load(), kSlots) << refused << " logins refused while the table filled";
  ASSERT_EQ(refused.load(), kTries - kSlots);
  ASSERT_LT(fillSeconds, kMostFillSeconds) << "the table filled too slowly for the minute a login is kept";

  const std::string full = BodyOf(ExchangeFrom(victim, port, BrowserPost("/USERLOGIN.X", "UserName=OneTooMany"), 20000));
  EXPECT_NE(full.find("the chat is full"), std::string::npos) << full.substr(0, 300);
  EXPECT_TRUE(UniqueIdIn(full).empty()) << "a login past the full table got a UniqueID";

  // Every one of them has been idle for a second at least.
  const std::string changed = console.SetSetting("IdleLimit", "1");
  ASSERT_NE(changed.find("Changed: IdleLimit."), std::string::npos) << changed.substr(0, 500);
  const auto lowered = Clock::now();

  // The sweep frees them: the visitor of the other address tries again
  // every fifth of a second, and builds no chat page.
  std::string again;
  double freedAfter = -1;
  while (SecondsSince(lowered) < 60) {
    again = BodyOf(ExchangeFrom(victim, port, BrowserPost("/USERLOGIN.X", "UserName=Welcome+back"), 20000));
    if (UniqueIdIn(again).size() == 8) {
      freedAfter = SecondsSince(lowered);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_GT(freedAfter, 0) << "the sweep did not free the idle visitors: " << again.substr(0, 300);
  // Every one is logged off, by that sweep or the next.
  const std::string usersLog = server.dir() + "/PalaverixUsers.LOG";
  size_t logOffs = 0;
  while (true) {
    std::ifstream in(usersLog, std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), {});
    logOffs = Count(log, "\",\"LOGOFF\",\"");
    if (logOffs >= size_t(kSlots) || SecondsSince(lowered) > 60) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_GE(logOffs, size_t(kSlots)) << "log-off lines written by the sweep";
  std::printf("full house: %d logins in %.1f s (%.0f per second); the sweep freed the idle visitors, "
              "the other address logged in %.1f s after IdleLimit was lowered; %zu log-off lines\n",
              kSlots, fillSeconds, kSlots / fillSeconds, freedAfter, logOffs);
  RecordProperty("LoginsPerSecond", std::to_string(kSlots / fillSeconds));
  ExpectHealthy(server, "the full house");
}

// ---- Churn ---------------------------------------------------------------------------

// Visitors enter, post, switch and leave at once, with an idle limit of two
// seconds and pauses past it, so that time-outs happen while other pages are
// built. Every message that got a chat page in reply is stored exactly once
// in its forum; one that did not is stored at most once.
TEST(Fault, ChurnStoresEveryMessageExactlyOnce) {
  constexpr int kVisitors = 32;
  constexpr int kPostsEach = 25;  // 800 at most, below the history of 1000
  constexpr auto kRunFor = std::chrono::seconds(15);
  const char* const forums[] = {"Main Forum", "Second", "Third"};
  // Every post is a new text, but far faster than the rules for visitors'
  // messages allow from one address: they are off.
  LiveServer server({"LogSettings=0", "IdleLimit=2", "MaxMessages=1000", "Forum#001=Second", "Forum#002=Third",
                     "ForumMax#000=100", "ForumMax#001=100", "ForumMax#002=100", "MaxMessagesPerMinute=0",
                     "MaxMessagesPerMinutePerAddress=0", "MinSecondsBetweenMessages=0"});
  const int port = server.port();

  std::mutex mu;
  std::map<int, std::vector<std::string>> confirmed;  // forum -> texts stored for sure
  std::vector<std::string> unconfirmed;               // posted, no chat page back
  std::atomic<int> posts{0}, timeouts{0}, switches{0}, leaves{0}, logins{0};
  const auto until = Clock::now() + kRunFor;

  auto visitor = [&](int v) {
    std::mt19937 random(unsigned(v) * 7919u + 1);
    int n = 0, visit = 0;
    while (Clock::now() < until && n < kPostsEach) {
      // A name of its own each time: the one before may not have timed out yet.
      const std::string name = "V" + std::to_string(v) + "n" + std::to_string(visit++);
      const std::string id = UniqueIdIn(BodyOf(Exchange(port, BrowserPost("/USERLOGIN.X", "UserName=" + name))));
      if (id.size() != 8) continue;
      ++logins;
      int forum = int(random() % 3);
      std::string page = BodyOf(Exchange(port, BrowserPost("/Forum.X", "Message=X000" + std::to_string(forum) + "&UniqueID=" + id)));
      if (!IsChatPage(page)) continue;
      bool inForum = true;
      while (inForum && Clock::now() < until && n < kPostsEach) {
        const int dice = int(random() % 100);
        if (dice < 8) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2600));  // past IdleLimit
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(random() % 150));
        }
        if (dice >= 8 && dice < 18) {
          const int target = int(random() % 3);
          page = BodyOf(Exchange(port, BrowserPost("/SwitchForum.X", "UniqueID=" + id + "&NewForum=" + std::to_string(target))));
          if (IsChatPage(page)) {
            forum = target;
            ++switches;
          } else {
            inForum = false;  // timed out or refused: log in anew
          }
          continue;
        }
        if (dice >= 18 && dice < 23) {
          Exchange(port, BrowserPost("/SwitchForum.X", "UniqueID=" + id + "&NewForum=LOGOUT"));
          ++leaves;
          inForum = false;
          continue;
        }
        const std::string text = "MSG" + std::to_string(v) + "x" + std::to_string(n++) + "END";
        page = BodyOf(Exchange(port, BrowserPost("/Forum.X", "UniqueID=" + id + "&Message=" + text + "&PRIVATELIST=")));
        ++posts;
        std::lock_guard<std::mutex> lock(mu);
        if (IsChatPage(page)) {
          confirmed[forum].push_back(text);
        } else {
          unconfirmed.push_back(text);
          if (page.find("timed out") != std::string::npos) ++timeouts;
          inForum = false;
        }
      }
    }
  };
  std::vector<std::thread> threads;
  for (int v = 0; v < kVisitors; ++v) threads.emplace_back(visitor, v);
  for (auto& t : threads) t.join();

  // One fresh observer per forum sees its whole history.
  size_t checked = 0;
  for (int f = 0; f < 3; ++f) {
    SCOPED_TRACE(forums[f]);
    const std::string id = UniqueIdIn(BodyOf(HttpPost(port, "/USERLOGIN.X", "UserName=Observer" + std::to_string(f))));
    ASSERT_EQ(id.size(), 8u);
    const std::string page = BodyOf(HttpPost(port, "/Forum.X", "Message=X000" + std::to_string(f) + "&UniqueID=" + id));
    ASSERT_TRUE(IsChatPage(page)) << page.substr(0, 300);
    ASSERT_LT(confirmed[f].size() + 1, 1000u) << "the history had no room left; the test needs fewer posts";
    for (const std::string& text : confirmed[f]) {
      EXPECT_EQ(Count(page, text + "<"), 1u) << text << " stored in its forum";
      ++checked;
    }
    for (int g = 0; g < 3; ++g) {
      if (g == f) continue;
      for (const std::string& text : confirmed[g]) EXPECT_EQ(Count(page, text + "<"), 0u) << text << " from another forum";
    }
    for (const std::string& text : unconfirmed) EXPECT_LE(Count(page, text + "<"), 1u) << text;
  }
  std::printf("churn: %d visitors, %d logins, %d posts (%zu confirmed and checked), %d switches, %d leaves, "
              "%d posts met a time-out\n",
              kVisitors, logins.load(), posts.load(), checked, switches.load(), leaves.load(), timeouts.load());
  RecordProperty("Posts", posts.load());
  RecordProperty("ConfirmedPosts", int(checked));
  EXPECT_GT(timeouts.load(), 0) << "no time-out happened; the churn did not test them";
  EXPECT_GT(checked, 100u);
  ExpectHealthy(server, "the churn");
}

}  // namespace
}  // namespace pvx::test
