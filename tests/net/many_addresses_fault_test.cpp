// Faults against the running server (the sanitizer build of the program,
// on loopback) played from many addresses at once, as a botnet or one IPv6
// network would: the attackers come from 127.0.1.0/24 and further networks
// of 127.0.0.0/8, and a visitor from 127.0.0.3 must be served meanwhile and
// afterwards. After each the server must still run, its memory and
// descriptors must have stayed bounded, and its error output must hold no
// sanitizer report.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/live_server.h"

namespace pvx::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kVictim = "127.0.0.3";
const std::string kHelper = "127.0.0.4";

double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Attacker number `n`: 127.0.x.y from 127.0.1.1 on, 250 addresses to a /24.
std::string AttackerAddress(int n) {
  return "127.0." + std::to_string(1 + n / 250) + "." + std::to_string(1 + n % 250);
}


// How much the server's memory may grow under an attack. Before the pages
// had owners it grew by 2 GiB in this test. The sanitizers' allocators keep
// much of what the server frees (pages of megabytes built and dropped many
// times a second), and ThreadSanitizer adds shadow memory for what it
// holds: what the server itself holds is measured on a release build, where
// the test runs too.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kMostGrowthKiB = 256 * 1024;
#else
constexpr long kMostGrowthKiB = 64 * 1024;
#endif

// The descriptors process `pid` holds.
int DescriptorsOf(int pid) {
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir) return -1;
  int n = 0;
  while (const dirent* e = ::readdir(dir)) n += e->d_name[0] != '.';
  ::closedir(dir);
  return n;
}

// Connects from `source` without waiting for the server to accept; -1 when
// the connection is not made within `timeoutMs` (the server's backlog is
// full).
int ConnectQuickly(const std::string& source, int port, int receiveWindow = 0, int timeoutMs = 500) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (receiveWindow > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveWindow, sizeof receiveWindow);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
    ::close(fd);
    return -1;
  }
  pollfd p{fd, POLLOUT, 0};
  int error = 0;
  socklen_t size = sizeof error;
  if (::poll(&p, 1, timeoutMs) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// The server may be busy with the attack: its answers are waited for
// longer than usual.
constexpr int kPatienceMs = 20000;

std::string Login(const std::string& from, int port, const std::string& name) {
  return UniqueIdIn(
      BodyOf(HttpPostFrom(from, port, "/USERLOGIN.X", "UserName=" + FormEncode(name) + "&", kPatienceMs)));
}

std::string Enter(const std::string& from, int port, const std::string& id, int forum) {
  char code[8];
  std::snprintf(code, sizeof code, "X%04d", forum);
  return BodyOf(
      HttpPostFrom(from, port, "/Forum.X", "Message=" + std::string(code) + "&UniqueID=" + id + "&", kPatienceMs));
}

// The visitor from another address: the login page, a login and the entry
// into "Main Forum", each answered. Returns the seconds it took.
double ExpectVictimServed(LiveServer& server, const std::string& after, const std::string& name = "Victim") {
  const auto start = Clock::now();
  bool closed = false;
  const std::string reply =
      ExchangeFrom(kVictim, server.port(), "GET /palaverix/ HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", kPatienceMs, &closed);
  EXPECT_NE(BodyOf(reply).find("UserName"), std::string::npos)
      << "no login page for the visitor " << after << " in " << SecondsSince(start) << " s (closed: " << closed
      << "): " << reply.substr(0, 200);
  const std::string id = Login(kVictim, server.port(), name);
  EXPECT_EQ(id.size(), 8u) << "the visitor could not log in " << after;
  EXPECT_TRUE(IsChatPage(Enter(kVictim, server.port(), id, 0))) << "the visitor got no chat page " << after;
  return SecondsSince(start);
}

void ExpectHealthy(LiveServer& server) {
  EXPECT_TRUE(server.running()) << "the server ended: " << server.ErrorOutput().substr(0, 3000);
  const std::string err = server.ErrorOutput();
  EXPECT_EQ(err.find("ERROR: AddressSanitizer"), std::string::npos) << err;
  EXPECT_EQ(err.find("runtime error:"), std::string::npos) << err;
  EXPECT_EQ(err.find("Too many open files"), std::string::npos) << err;
}

// Lowers the server's descriptor limit, as a service without LimitNOFILE
// gets it.
void LimitDescriptors(LiveServer& server, rlim_t most) {
  const rlimit limit{most, most};
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
}

// ---- Pages nobody reads ------------------------------------------------------

struct UnreadCase {
  const char* why;
  bool halfClose;  // the attacker shuts its sending side after the request
};

void PrintTo(const UnreadCase& c, std::ostream* os) { *os << c.why; }

class UnreadPages : public ::testing::TestWithParam<UnreadCase> {};

// 20 addresses ask for the whole history of a forum 300 times, 70 a
// second, and never read a byte of it. The page (3.2 MB) is larger than what
// the system buffers for a loopback connection, so that the server holds
// the rest. The pages they are owed count against them until written or
// cut, so the server's memory and descriptors stay bounded while it goes on
// serving the visitor of another address, under a limit of 1024
// descriptors; after the attack the server holds no more than before,
// although the attackers never close.
TEST_P(UnreadPages, HoldNeitherMemoryNorDescriptorsWithoutBound) {
  const UnreadCase& c = GetParam();
  // Half the default bound on unsent pages: the pages being built and the
  // allocator's own take some 20 MiB more.
  auto started = StartMeasuredServer({"LogSettings=2", "MaxMessages=90", "MaxMessageLength=0", "IdleLimit=600",
                              "MaxPendingBytes=32000000", "MaxMessagesPerMinute=0", "MaxMessagesPerMinutePerAddress=0", "MinSecondsBetweenMessages=0"});
  LiveServer& server = *started;
  const int port = server.port();
  LimitDescriptors(server, 1024);

  // The history: 90 messages of 36000 characters.
  const std::string id = Login(kHelper, port, "Writer");
  ASSERT_EQ(id.size(), 8u);
  ASSERT_TRUE(IsChatPage(Enter(kHelper, port, id, 0)));
  for (int n = 0; n < 90; ++n) {
    HttpPostFrom(kHelper, port, "/Forum.X", "UniqueID=" + id + "&Message=" + std::string(36000, char('a' + n % 26)) + "&");
  }
  const std::string body = "UniqueID=" + id + "&NewForum=0&";
  const std::string request = FormPostRequest("/SwitchForum.X", body);
  const size_t pageBytes = BodyOf(ExchangeFrom(kHelper, port, request)).size();
  ASSERT_GT(pageBytes, 3000000u) << "the history page is smaller than meant";
  std::this_thread::sleep_for(200ms);
  const long startKiB = ResidentKiB(server.pid());
  const int startFds = DescriptorsOf(server.pid());

  // The attack, from 20 addresses; each connection is left open, unread.
  std::vector<int> held;
  long peakKiB = startKiB;
  int peakFds = startFds, made = 0;
  const auto attackStart = Clock::now();
  for (int n = 0; n < 300 && SecondsSince(attackStart) < 20; ++n) {
    // At 70 a second, so that they are served rather than turned away.
    std::this_thread::sleep_until(attackStart + n * 15ms);
    const int fd = ConnectQuickly(AttackerAddress(n % 20), port, 4096);
    if (fd < 0) continue;
    ++made;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    held.push_back(fd);
    // The sending side is shut a few connections later, once the page is
    // under way.
    if (c.halfClose && held.size() > 5) ::shutdown(held[held.size() - 6], SHUT_WR);
    if (n % 50 == 0) {
      peakKiB = std::max(peakKiB, ResidentKiB(server.pid()));
      peakFds = std::max(peakFds, DescriptorsOf(server.pid()));
    }
  }
  const double attack = SecondsSince(attackStart);
  const double served = ExpectVictimServed(server, "while the pages are held");
  peakKiB = std::max(peakKiB, ResidentKiB(server.pid()));
  peakFds = std::max(peakFds, DescriptorsOf(server.pid()));

  // The attackers keep their connections open; the server lets them go.
  int afterFds = DescriptorsOf(server.pid());
  for (const auto until = Clock::now() + 25s; afterFds > startFds + 8 && Clock::now() < until;) {
    std::this_thread::sleep_for(200ms);
    afterFds = DescriptorsOf(server.pid());
  }
  const long afterKiB = ResidentKiB(server.pid());
  for (int fd : held) ::close(fd);
  std::printf("%s: %d requests for a %zu-byte page in %.1f s from 20 addresses; memory %.1f MiB at the start, "
              "%.1f at the most, %.1f after; descriptors %d, %d, %d; the other address served in %.3f s\n",
              c.why, made, pageBytes, attack, startKiB / 1024.0, peakKiB / 1024.0, afterKiB / 1024.0, startFds,
              peakFds, afterFds, served);
  RecordProperty("PeakMiB", std::to_string(peakKiB / 1024.0));
  RecordProperty("PeakDescriptors", peakFds);
  EXPECT_GT(made, 250) << "too few attacks were made to mean anything";
  EXPECT_LE(peakKiB - startKiB, kMostGrowthKiB) << "memory grew by more than " << kMostGrowthKiB / 1024 << " MiB";
  EXPECT_LE(afterKiB - startKiB, kMostGrowthKiB) << "memory stayed high after the attack";
  EXPECT_LE(afterFds, startFds + 8) << "descriptors stayed held after the attack";
  EXPECT_LT(peakFds, 1024);
  ExpectHealthy(server);
}

INSTANTIATE_TEST_SUITE_P(Readers, UnreadPages,
                         ::testing::Values(UnreadCase{"half-closed", true}, UnreadCase{"open, never reading", false}),
                         [](const ::testing::TestParamInfo<UnreadCase>& info) {
                           return info.param.halfClose ? "HalfClosed" : "NeverReading";
                         });

// Sends `request` to [::1]:port and returns what comes back until the
// server closes; nullopt when the host has no IPv6 loopback.
std::optional<std::string> ExchangeOverIpv6(int port, const std::string& request) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(uint16_t(port));
  to.sin6_addr = in6addr_loopback;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply = ReadUntilClosed(fd, kPatienceMs);
  ::close(fd);
  return reply;
}

// ---- The pool -------------------------------------------------------------

struct IdleCase {
  const char* why;
  int addresses;
  int perAddress;  // idle connections each
};

void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.why; }

class IdleConnections : public ::testing::TestWithParam<IdleCase> {};

// Seconds until `request` from `from` is answered (20 at most, then the
// reply is empty).
double TimedExchange(const std::string& from, int port, const std::string& request, std::string* reply) {
  const auto start = Clock::now();
  *reply = ExchangeFrom(from, port, request, 20000);
  return SecondsSince(start);
}

// Many addresses open connections that send nothing, enough to hold every
// socket of the pool and to fill its queue. The waiting connections are
// taken in turn across addresses, and while others wait as many idle
// ones are cut as wait, once a second old, of the addresses holding most
// (and any at 5 seconds): each request of the visitor of another address
// is answered within about a second (6 s bound the mechanism), long before
// the 30-second sweep.
TEST_P(IdleConnections, LeaveThePoolToAVisitorOfAnotherAddress) {
  const IdleCase& c = GetParam();
  auto started = StartMeasuredServer({"LogSettings=2"});
  LiveServer& server = *started;
  const int port = server.port();
  std::vector<int> idle;
  for (int a = 0; a < c.addresses; ++a) {
    for (int k = 0; k < c.perAddress; ++k) {
      const int fd = ConnectQuickly(AttackerAddress(a), port);
      if (fd >= 0) idle.push_back(fd);
    }
  }
  const auto opened = Clock::now();
  std::string page, choice, chat;
  const double first = TimedExchange(kVictim, port, "GET /palaverix/ HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", &page);
  const double second = TimedExchange(kVictim, port, FormPostRequest("/USERLOGIN.X", "UserName=Victim&"), &choice);
  const std::string id = UniqueIdIn(BodyOf(choice));
  const double third = TimedExchange(
      kVictim, port, FormPostRequest("/Forum.X", "Message=X0000&UniqueID=" + id + "&"), &chat);
  const double sinceOpened = SecondsSince(opened);
  for (int fd : idle) ::close(fd);
  std::printf("%s: %zu idle connections from %d addresses; the visitor's three requests answered in %.2f, %.2f "
              "and %.2f s, %.1f s after they were opened\n",
              c.why, idle.size(), c.addresses, first, second, third, sinceOpened);
  RecordProperty("SlowestSeconds", std::to_string(std::max({first, second, third})));
  EXPECT_NE(BodyOf(page).find("UserName"), std::string::npos) << "no login page";
  EXPECT_EQ(id.size(), 8u) << "no login";
  EXPECT_TRUE(IsChatPage(BodyOf(chat))) << "no chat page";
  // A bound on the mechanism, not a speed: the sweep would take 30 s.
  EXPECT_LT(std::max({first, second, third}), 6.0) << "a request of the visitor waited for more than a cut";
  ExpectHealthy(server);
}

INSTANTIATE_TEST_SUITE_P(Pool, IdleConnections,
                         ::testing::Values(IdleCase{"5 addresses", 5, 60}, IdleCase{"200 addresses", 200, 5}),
                         [](const ::testing::TestParamInfo<IdleCase>& info) {
                           return std::to_string(info.param.addresses) + "Addresses";
                         });

// Starts a connection from `source` without waiting for it; -1 when no
// socket could be made.
int StartConnecting(const std::string& source, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Idle connections from `addresses` addresses, `perAddress` each, that send
// nothing and are opened again as soon as the server cuts one, until
// stopped.
class IdleHorde {
 public:
  IdleHorde(int port, int addresses, int perAddress) : port_(port) {
    for (int a = 0; a < addresses; ++a) {
      for (int k = 0; k < perAddress; ++k) held_.push_back({AttackerAddress(a), StartConnecting(AttackerAddress(a), port)});
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~IdleHorde() {
    stop_ = true;
    thread_.join();
    for (const Held& h : held_) {
      if (h.fd >= 0) ::close(h.fd);
    }
  }
  int reopened() const { return reopened_.load(); }

 private:
  struct Held {
    std::string from;
    int fd;
  };
  void Run() {
    std::vector<pollfd> polled(held_.size());
    while (!stop_) {
      for (size_t i = 0; i < held_.size(); ++i) {
        if (held_[i].fd < 0) held_[i].fd = StartConnecting(held_[i].from, port_);
        polled[i] = {held_[i].fd, POLLIN, 0};
      }
      if (::poll(polled.data(), polled.size(), 50) <= 0) continue;
      for (size_t i = 0; i < held_.size(); ++i) {
        if (polled[i].fd < 0 || !(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        // Cut (or refused): opened again at once.
        ::close(held_[i].fd);
        held_[i].fd = StartConnecting(held_[i].from, port_);
        ++reopened_;
      }
    }
  }
  const int port_;
  std::vector<Held> held_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reopened_{0};
  std::thread thread_;
};

// The same idle horde, 200 addresses of 5 connections each, opened again
// whenever the server cuts one, against a server limited to 1024
// descriptors: more connections than it may hold, so that it pauses
// accepting at its reserve and the rest wait in the system's queue. The
// server cuts meanwhile as it does while requests wait, and the visitor of
// another address, queued behind the horde, gets each of his three
// requests answered within 6 seconds.
TEST(IdleConnections, AtTheDescriptorLimitLeaveTheSystemsQueueToAVisitor) {
  auto started = StartMeasuredServer({"LogSettings=2"});
  LiveServer& server = *started;
  const int port = server.port();
  LimitDescriptors(server, 1024);
  IdleHorde horde(port, 200, 5);
  // The horde holds what the server may take: it accepts no more.
  int fds = 0;
  for (const auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
    fds = DescriptorsOf(server.pid());
    if (fds > 1024 - 64 - 16) break;
  }
  std::printf("the horde holds the server at %d descriptors\n", fds);
  std::string page, choice, chat;
  const double first = TimedExchange(kVictim, port, "GET /palaverix/ HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", &page);
  const double second = TimedExchange(kVictim, port, FormPostRequest("/USERLOGIN.X", "UserName=Victim&"), &choice);
  const std::string id = UniqueIdIn(BodyOf(choice));
  const double third = TimedExchange(
      kVictim, port, FormPostRequest("/Forum.X", "Message=X0000&UniqueID=" + id + "&"), &chat);
  const int peakFds = DescriptorsOf(server.pid());
  std::printf("1000 idle connections from 200 addresses, opened again when cut (%d times), under 1024 "
              "descriptors (%d held); the visitor's three requests answered in %.2f, %.2f and %.2f s\n",
              horde.reopened(), peakFds, first, second, third);
  RecordProperty("SlowestSeconds", std::to_string(std::max({first, second, third})));
  EXPECT_NE(BodyOf(page).find("UserName"), std::string::npos) << "no login page";
  EXPECT_EQ(id.size(), 8u) << "no login";
  EXPECT_TRUE(IsChatPage(BodyOf(chat))) << "no chat page";
  // A bound on the mechanism, not a speed: the sweep would take 30 s.
  EXPECT_LT(std::max({first, second, third}), 6.0) << "a request of the visitor waited in the system's queue";
  EXPECT_LT(peakFds, 1024);
  ExpectHealthy(server);
}

// ---- The user table ---------------------------------------------------------

// 200 addresses in four /24 networks log in again and again, 10 times
// each, and never enter a forum: each network gets no more than its 200
// visitors, and the visitor of another network logs in meanwhile. (That
// the sweep logs such visitors off a minute after their login is shown on
// the fake clock, chat/limits_test.cpp.)
TEST(UserTable, TwoHundredAddressesGetTheirNetworksShareOnly) {
  auto started = StartMeasuredServer({"LogSettings=2", "IdleLimit=600"});
  LiveServer& server = *started;
  const int port = server.port();
  std::atomic<int> loggedIn{0}, refused{0};
  std::atomic<bool> victimIn{false};
  std::vector<std::thread> attackers;
  for (int t = 0; t < 4; ++t) {
    attackers.emplace_back([&, t] {
      // Thread t plays the 50 addresses of network 127.0.(10 + t).0/24.
      for (int round = 0; round < 10; ++round) {
        for (int a = 1; a <= 50; ++a) {
          const std::string from = "127.0." + std::to_string(10 + t) + "." + std::to_string(a);
          const std::string body = BodyOf(HttpPostFrom(from, port, "/USERLOGIN.X",
                                                       "UserName=B" + std::to_string(t * 1000 + a) + "r" +
                                                           std::to_string(round) + "&"));
          if (UniqueIdIn(body).size() == 8) ++loggedIn;
          else if (body.find("too many visitors") != std::string::npos) ++refused;
        }
      }
    });
  }
  // The visitor logs in while they try, and one over IPv6 where the host
  // has it.
  std::atomic<int> ipv6In{-1};
  std::thread victim([&] {
    const std::string id = Login(kVictim, port, "Victim");
    victimIn = id.size() == 8 && IsChatPage(Enter(kVictim, port, id, 0));
    const auto reply = ExchangeOverIpv6(port, FormPostRequest("/USERLOGIN.X", "UserName=Six&"));
    if (reply) ipv6In = UniqueIdIn(BodyOf(*reply)).size() == 8;
  });
  for (std::thread& a : attackers) a.join();
  victim.join();
  std::printf("user table: 2000 logins from 200 addresses in 4 networks, %d logged in, %d refused; the "
              "visitor of another network logged in: %d\n", loggedIn.load(), refused.load(), int(victimIn.load()));
  RecordProperty("LoggedIn", loggedIn.load());
  EXPECT_TRUE(victimIn.load()) << "the visitor of another network could not log in";
  if (ipv6In.load() < 0) std::printf("  (no IPv6 loopback: the visitor over IPv6 was left out)\n");
  else EXPECT_EQ(ipv6In.load(), 1) << "the visitor over IPv6 could not log in";
  EXPECT_EQ(loggedIn.load(), 4 * 200) << "each network gets its 200";
  EXPECT_EQ(refused.load(), 2000 - 4 * 200);
  ExpectHealthy(server);
}

// 220 addresses in 55 /24 networks, each within every limit (50 visitors
// an address, 200 a network), log in 11000 visitors as fast as the server
// answers and never enter a forum: enough to fill the 10000 slots, and so
// they did, keeping the chat "full" for everyone else until the sweep and
// again at once. Now logins that have entered no forum hold a quarter of
// the table at most (past it, the network holding most of them gives up its
// oldest), so the visitor of another network logs in and enters a forum at
// once, meanwhile and afterwards.
TEST(UserTable, AFillFromFiftyFiveNetworksLeavesRoomForAVisitor) {
  auto started = StartMeasuredServer({"LogSettings=2", "IdleLimit=600"});
  LiveServer& server = *started;
  const int port = server.port();
  constexpr int kNetworks = 55, kPerNetwork = 4, kEach = 50;
  std::atomic<int> loggedIn{0}, refused{0}, done{0};
  std::vector<std::thread> bots;
  const auto start = Clock::now();
  for (int t = 0; t < 11; ++t) {
    bots.emplace_back([&, t] {
      // Thread t plays the networks 127.(100 + 5t .. 104 + 5t).1.0/24.
      for (int round = 0; round < kEach; ++round) {
        for (int n = 5 * t; n < 5 * t + 5; ++n) {
          for (int a = 1; a <= kPerNetwork; ++a) {
            const std::string from = "127." + std::to_string(100 + n) + ".1." + std::to_string(a);
            const std::string body = BodyOf(HttpPostFrom(
                from, port, "/USERLOGIN.X", "UserName=B" + std::to_string(n * 1000 + a * 100 + round) + "&", kPatienceMs));
            if (UniqueIdIn(body).size() == 8) ++loggedIn;
            else ++refused;
          }
        }
      }
      ++done;
    });
  }
  // Meanwhile, once the bots have logged in half of the table, and after
  // they are done.
  while (loggedIn.load() < 5000 && done.load() < 11) std::this_thread::sleep_for(10ms);
  const double during = ExpectVictimServed(server, "while the bots log in");
  const int botsThen = loggedIn.load();
  for (std::thread& b : bots) b.join();
  const double filling = SecondsSince(start);
  const double after = ExpectVictimServed(server, "after the bots logged in", "Victim again");
  std::printf("user table: %d logins from 220 addresses in 55 networks in %.1f s, %d logged in, %d refused; the "
              "visitor of another network logged in and entered in %.2f s (after %d bot logins) and %.2f s after\n",
              kNetworks * kPerNetwork * kEach, filling, loggedIn.load(), refused.load(), during, botsThen, after);
  RecordProperty("VisitorSeconds", std::to_string(std::max(during, after)));
  EXPECT_GE(loggedIn.load(), 2500) << "the bots filled less than a quarter: the rule was not reached";
  // A bound on the mechanism: a full table turned him away for a minute.
  EXPECT_LT(std::max(during, after), 2.0) << "the visitor waited for room in the table";
  ExpectHealthy(server);
}

}  // namespace
}  // namespace pvx::test
