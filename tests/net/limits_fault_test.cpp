// Faults against the running server (the sanitizer build of the program,
// on loopback), played from one address: 127.0.0.2 attacks, and afterwards
// a visitor from 127.0.0.3 must be served at once. One test per fault: a
// visitor's address holding the user table, long texts, the pool held by
// idle connections, a forum crowded by one visitor, forged log lines and
// guessed UniqueIDs. After each the server's memory must be within a few
// MiB of its start, its logs must read back as their fields, and its error
// output must hold no sanitizer report.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/live_server.h"

namespace pvx::test {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kAttacker = "127.0.0.2";
const std::string kVictim = "127.0.0.3";

double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }


std::string Login(const std::string& from, int port, const std::string& name) {
  return UniqueIdIn(BodyOf(HttpPostFrom(from, port, "/USERLOGIN.X", "UserName=" + FormEncode(name) + "&")));
}

std::string Enter(const std::string& from, int port, const std::string& id, int forum) {
  char code[8];
  std::snprintf(code, sizeof code, "X%04d", forum);
  return BodyOf(HttpPostFrom(from, port, "/Forum.X", "Message=" + std::string(code) + "&UniqueID=" + id + "&"));
}

// The visitor from the other address: the login page, a login and the
// entry into "Main Forum", each answered. Returns the seconds it took.
double ExpectVictimServed(LiveServer& server, const char* after) {
  const auto start = Clock::now();
  const std::string page =
      BodyOf(ExchangeFrom(kVictim, server.port(), "GET /palaverix/ HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
  EXPECT_NE(page.find("UserName"), std::string::npos) << "no login page for the visitor after " << after;
  const std::string id = Login(kVictim, server.port(), "Victim");
  EXPECT_EQ(id.size(), 8u) << "the visitor could not log in after " << after;
  EXPECT_TRUE(IsChatPage(Enter(kVictim, server.port(), id, 0))) << "the visitor got no chat page after " << after;
  return SecondsSince(start);
}

// How much the server's memory may grow under one of these floods.
// ThreadSanitizer adds shadow memory for all the server holds and touches:
// its build gets more room, and the release build, where the test runs
// too, holds the server to 8 MiB.
#if defined(__SANITIZE_THREAD__)
constexpr long kMostGrowthKiB = 32 * 1024;
#else
constexpr long kMostGrowthKiB = 8 * 1024;
#endif

void ExpectMemoryNear(LiveServer& server, long startKiB, const char* after) {
  const long nowKiB = ResidentKiB(server.pid());
  std::printf("  memory: %.1f MiB at the start, %.1f MiB after %s\n", startKiB / 1024.0, nowKiB / 1024.0, after);
  EXPECT_LE(nowKiB - startKiB, kMostGrowthKiB)
      << "the server's memory grew by more than " << kMostGrowthKiB / 1024 << " MiB after " << after;
}

// Every line of the two logs, where they exist, reads back as its fields.
void ExpectLogsParse(LiveServer& server) {
  for (const auto& [name, fields] : {std::pair<const char*, int>{"PalaverixUsers.LOG", 7}, {"PalaverixFull.LOG", 5}}) {
    const std::string path = server.dir() + "/" + name;
    if (!std::filesystem::exists(path)) continue;
    int lines = 0;
    const int bad = CsvLinesWithout(path, fields, &lines);
    std::printf("  %s: %d lines, %d without exactly %d fields\n", name, lines, bad, fields);
    EXPECT_EQ(bad, 0) << name << ": lines that do not read as " << fields << " fields";
  }
}

void ExpectHealthy(LiveServer& server) {
  EXPECT_TRUE(server.running());
  const std::string err = server.ErrorOutput();
  EXPECT_EQ(err.find("ERROR: AddressSanitizer"), std::string::npos) << err;
  EXPECT_EQ(err.find("runtime error:"), std::string::npos) << err;
}

// Warms the server up with a visitor of its own, so that the memory it
// starts from includes what any first request allocates.
long WarmStart(LiveServer& server) {
  const std::string id = Login("127.0.0.4", server.port(), "Warm");
  Enter("127.0.0.4", server.port(), id, 0);
  // A first message loads what the message rules read once (the Unicode
  // tables the repeat rule compares by), which is no growth with use.
  HttpPostFrom("127.0.0.4", server.port(), "/Forum.X", "UniqueID=" + id + "&Message=warm&");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return ResidentKiB(server.pid());
}

// ---- The history's memory --------------------------------------------------------

// The longest history the settings accept (32767 messages a forum, 101
// forums) costs memory only as messages come: at the start the server
// holds about what it holds with the default of 25. (Made whole at the
// start it took 740 MiB.)
TEST(LimitsFault, TheLongestHistoryTakesMemoryOnlyAsItFills) {
  auto shortOne = StartMeasuredServer({"LogSettings=2"});
  const long shortKiB = WarmStart(*shortOne);
  auto longOne = StartMeasuredServer({"LogSettings=2", "MaxMessages=32767"});
  const long longKiB = WarmStart(*longOne);
  std::printf("memory at the start: %.1f MiB with MaxMessages=25, %.1f MiB with MaxMessages=32767\n",
              shortKiB / 1024.0, longKiB / 1024.0);
  RecordProperty("LongHistoryMiB", std::to_string(longKiB / 1024.0));
  EXPECT_LE(longKiB - shortKiB, 16 * 1024) << "the long history is made before its messages come";
  ExpectHealthy(*longOne);
}

// ---- One address, many visitors ----------------------------------------------

// The attacker logs in again and again; beyond MaxVisitorsPerAddress (50)
// each login gets the page saying so, and no UniqueID. The visitor of
// another address logs in at once.
TEST(LimitsFault, OneAddressLogsInNoMoreThanItsShareOfVisitors) {
  auto started = StartMeasuredServer({"LogSettings=1"});
  LiveServer& server = *started;
  const int port = server.port();
  const long startKiB = WarmStart(server);

  const auto start = Clock::now();
  int loggedIn = 0, refused = 0;
  for (int n = 0; n < 300; ++n) {
    const std::string page =
        BodyOf(HttpPostFrom(kAttacker, port, "/USERLOGIN.X", "UserName=Flood" + std::to_string(n) + "&"));
    if (UniqueIdIn(page).size() == 8) ++loggedIn;
    else if (page.find("too many visitors from your address") != std::string::npos) ++refused;
  }
  const double attack = SecondsSince(start);
  const double served = ExpectVictimServed(server, "300 logins from one address");
  std::printf("visitors per address: 300 logins in %.1f s, %d logged in, %d refused; the other address "
              "served in %.3f s\n", attack, loggedIn, refused, served);
  RecordProperty("LoggedIn", loggedIn);
  EXPECT_EQ(loggedIn, 50);
  EXPECT_EQ(refused, 250);
  ExpectMemoryNear(server, startKiB, "the logins");
  ExpectLogsParse(server);
  ExpectHealthy(server);
}

// ---- Long texts -------------------------------------------------------------

// Logins with names, login fields and browser texts of tens of KiB, and a
// long message: the texts are stored cut and the message is refused, so
// neither the memory nor the pages grow with them; a request over 64 KiB is
// closed unanswered.
TEST(LimitsFault, LongNamesAndBrowserTextsAreCutALongMessageRefused) {
  auto started = StartMeasuredServer({"LogSettings=0", "ForumMax#000=1000", "MaxVisitorsPerAddress=1000", "MaxVisitorsPerNetwork=0",
                                   "LoginField#001=Town"});
  LiveServer& server = *started;
  const int port = server.port();
  const long startKiB = WarmStart(server);

  const std::string longName(20000, 'N');
  const std::string longTown(20000, 'T');
  const std::string longAgent(20000, 'A');
  const auto start = Clock::now();
  int stored = 0;
  for (int n = 0; n < 600; ++n) {
    const std::string body = "UserName=" + std::to_string(n) + longName + "&Town=" + longTown + "&";
    const std::string request = "POST /USERLOGIN.X HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: " + longAgent +
                                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const std::string id = UniqueIdIn(BodyOf(ExchangeFrom(kAttacker, port, request, 20000)));
    if (id.size() == 8 && IsChatPage(Enter(kAttacker, port, id, 0))) ++stored;
  }
  const double attack = SecondsSince(start);

  // A login with a browser text of 1 MiB is not even read to its end.
  bool closed = false;
  const std::string huge = "POST /USERLOGIN.X HTTP/1.0\r\nUser-Agent: " + std::string(1 << 20, 'H') +
                           "\r\nContent-Length: 13\r\n\r\nUserName=Ann&";
  const std::string hugeReply = ExchangeFrom(kAttacker, port, huge, 20000, &closed);
  EXPECT_TRUE(closed && hugeReply.empty()) << "a request over 64 KiB was answered";

  // A message of 10000 characters is refused, one of 2000 stored whole.
  const std::string id = Login(kAttacker, port, "Talker");
  ASSERT_EQ(id.size(), 8u);
  Enter(kAttacker, port, id, 0);
  const std::string refused =
      HttpPostFrom(kAttacker, port, "/Forum.X", "UniqueID=" + id + "&Message=" + std::string(10000, 'm') + "&");
  EXPECT_NE(refused.find("it is longer than 2000 characters."), std::string::npos) << "no line about the refusal";
  HttpPostFrom(kAttacker, port, "/Forum.X", "UniqueID=" + id + "&Message=" + std::string(2000, 'n') + "&");

  const auto victimStart = Clock::now();
  const std::string victimId = Login(kVictim, port, "Victim");
  const std::string chat = Enter(kVictim, port, victimId, 0);
  const double served = SecondsSince(victimStart);
  ASSERT_TRUE(IsChatPage(chat));
  // The user list of the forum-choice page is rebuilt by the 5-second
  // sweep: the attackers show once a sweep has run since they logged in.
  // Waited for, three sweeps at most.
  std::string choice;
  const auto listWait = Clock::now();
  for (int n = 0; n == 0 || SecondsSince(listWait) < 16; ++n) {
    choice = BodyOf(HttpPostFrom(kVictim, port, "/USERLOGIN.X", "UserName=Reader" + std::to_string(n) + "&"));
    if (Count(choice, std::string(90, 'N')) > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(Count(chat, std::string(2000, 'n')), 1u) << "a message of 2000 characters was not stored whole";
  EXPECT_EQ(Count(chat, std::string(100, 'm')), 0u) << "the message of 10000 characters was stored";
  EXPECT_EQ(Count(choice, std::string(101, 'N')), 0u) << "a name was stored longer than 100";
  EXPECT_GT(Count(choice, std::string(90, 'N')), 0u) << "the user list shows no attacker";
  std::printf("long texts: %d logins of 60 KiB each entered in %.1f s; the forum-choice page is %zu bytes, "
              "the chat page %zu; the other address served in %.3f s\n",
              stored, attack, choice.size(), chat.size(), served);
  RecordProperty("ChoicePageBytes", int(choice.size()));
  EXPECT_EQ(stored, 600);
  EXPECT_LT(choice.size(), 200000u) << "the forum-choice page grows with the names";
  ExpectMemoryNear(server, startKiB, "600 logins of 60 KiB");
  ExpectLogsParse(server);
  ExpectHealthy(server);
}

// ---- The pool ---------------------------------------------------------------

// 300 connections from the attacker that send nothing: at most 10 hold
// serving sockets, 50 more wait, the rest are closed at once. The visitor
// of another address is served long before the 30-second sweep could have
// freed a socket.
TEST(LimitsFault, IdleConnectionsOfOneAddressLeaveThePoolToOthers) {
  auto started = StartMeasuredServer({"LogSettings=2"});
  LiveServer& server = *started;
  const int port = server.port();
  const long startKiB = WarmStart(server);

  const auto opened = Clock::now();
  std::vector<int> idle;
  for (int k = 0; k < 300; ++k) {
    const int fd = ConnectFrom(kAttacker, port);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // let the accepts settle
  int closedAtOnce = 0;
  for (int& fd : idle) {
    pollfd p{fd, POLLIN, 0};
    char c;
    if (::poll(&p, 1, 0) > 0 && ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0) {
      ++closedAtOnce;
      ::close(fd);
      fd = -1;
    }
  }
  const double served = ExpectVictimServed(server, "300 idle connections from one address");
  const double sinceOpened = SecondsSince(opened);
  for (int fd : idle)
    if (fd >= 0) ::close(fd);
  std::printf("pool: 300 idle connections from one address, %d closed at once; the other address served "
              "in %.3f s, %.1f s after they were opened\n", closedAtOnce, served, sinceOpened);
  RecordProperty("ServedSeconds", std::to_string(served));
  EXPECT_LT(sinceOpened, 25.0) << "the visitor waited for the sweep to free a socket";
  // 10 hold sockets and 50 wait; the rest are closed. Once the 10 have held
  // their sockets a second without a whole request, the pool may cut them
  // for the waiting: then up to 10 more are closed by the time they are
  // counted.
  EXPECT_GE(closedAtOnce, 300 - 10 - 50) << "more than 10 hold sockets or more than 50 wait";
  EXPECT_LE(closedAtOnce, 300 - 50) << "fewer than 50 wait; the rest are closed";
  ExpectMemoryNear(server, startKiB, "the idle connections");
  ExpectHealthy(server);
}

// ---- A refresh flood ------------------------------------------------------------

// Eight connections at a time ask for one visitor's chat page with nothing
// to post, as fast as the server answers, for two and a half seconds (in
// the field, 850 a second, each a 215 KB page). The visitor's pages come at
// four a second; the rest get a short answer that asks to wait a second,
// and builds no page. Another visitor's refresh is his own: it gets its
// page at once.
TEST(LimitsFault, ARefreshFloodIsAnsweredFourTimesASecond) {
  auto started = StartMeasuredServer({"LogSettings=0", "IdleLimit=600"});
  LiveServer& server = *started;
  const int port = server.port();
  const long startKiB = WarmStart(server);
  const std::string id = Login(kAttacker, port, "Flooder");
  ASSERT_EQ(id.size(), 8u);
  ASSERT_TRUE(IsChatPage(Enter(kAttacker, port, id, 0)));
  const std::string other = Login(kVictim, port, "Reader");
  ASSERT_TRUE(IsChatPage(Enter(kVictim, port, other, 0)));

  const std::string listen = FormPostRequest("/Forum.X", "UniqueID=" + id + "&Message=&");
  std::atomic<int> pages{0}, waits{0}, others{0};
  std::atomic<size_t> longestWait{0};
  std::atomic<bool> waitsSayHowLong{true};
  const auto start = Clock::now();
  std::vector<std::thread> flood;
  for (int t = 0; t < 8; ++t) {
    flood.emplace_back([&] {
      while (SecondsSince(start) < 2.5) {
        const std::string reply = ExchangeFrom(kAttacker, port, listen);
        const std::string head = reply.substr(0, reply.find("\r\n\r\n") + 2);
        if (IsChatPage(BodyOf(reply))) {
          ++pages;
        } else if (head.find("\r\nRetry-After: 1\r\n") != std::string::npos) {
          ++waits;
          longestWait = std::max(longestWait.load(), BodyOf(reply).size());
        } else {
          ++others;
          if (!reply.empty()) waitsSayHowLong = false;
        }
      }
    });
  }
  const std::string otherPage = BodyOf(HttpPostFrom(kVictim, port, "/Forum.X", "UniqueID=" + other + "&Message=&"));
  for (std::thread& t : flood) t.join();
  const double seconds = SecondsSince(start);
  std::printf("refresh flood: %d chat pages and %d short answers in %.2f s (%d neither); the short answer "
              "has %zu bytes\n", pages.load(), waits.load(), seconds, others.load(), longestWait.load());
  RecordProperty("PagesPerSecond", std::to_string(pages / seconds));
  // Each window of a second holds four; the flood overlaps this many.
  EXPECT_LE(pages.load(), 4 * (int(seconds) + 2)) << "more than four pages a second";
  EXPECT_GE(pages.load(), 4) << "the first four of a second get their page";
  EXPECT_GT(waits.load(), pages.load()) << "the flood was no flood";
  EXPECT_TRUE(waitsSayHowLong.load()) << "an answer that is neither a page nor a short one";
  EXPECT_LT(longestWait.load(), 1024u) << "the short answer is short";
  EXPECT_TRUE(IsChatPage(otherPage)) << "another visitor's refresh waited for the flooder's";
  ExpectMemoryNear(server, startKiB, "the refresh flood");
  ExpectHealthy(server);
}

// ---- A crowded forum -------------------------------------------------------------

// One visitor enters the same forum again and again ("Show Previous
// Messages" and "Change Forum" to it), switches away and back, and leaves:
// each counts him once at most, so the forum of five never shows full to
// the visitor of another address, who enters it at once.
TEST(LimitsFault, OneVisitorSwitchingAgainAndAgainCountsOnce) {
  auto started = StartMeasuredServer({"LogSettings=2", "Forum#001=Small", "ForumMax#001=5"});
  LiveServer& server = *started;
  const int port = server.port();
  const long startKiB = WarmStart(server);

  const std::string id = Login(kAttacker, port, "Switcher");
  ASSERT_EQ(id.size(), 8u);
  ASSERT_TRUE(IsChatPage(Enter(kAttacker, port, id, 1)));
  std::atomic<bool> stop{false};
  std::atomic<int> switches{0};
  std::thread attacker([&] {
    for (int n = 0; !stop; ++n) {
      const std::string target = n % 10 == 9 ? "0" : n % 2 ? "001" : "1";  // own forum, now and then away
      HttpPostFrom(kAttacker, port, "/SwitchForum.X", "UniqueID=" + id + "&NewForum=" + target + "&");
      if (n % 10 == 9) HttpPostFrom(kAttacker, port, "/SwitchForum.X", "UniqueID=" + id + "&NewForum=1&");
      ++switches;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto victimStart = Clock::now();
  const std::string choice = BodyOf(HttpPostFrom(kVictim, port, "/USERLOGIN.X", "UserName=Victim&"));
  const std::string victimId = UniqueIdIn(choice);
  const std::string chat = Enter(kVictim, port, victimId, 1);
  const double served = SecondsSince(victimStart);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stop = true;
  attacker.join();
  std::printf("forum counts: %d switches by one visitor in about 2 s; the other address entered the forum "
              "of five in %.3f s\n", switches.load(), served);
  // The row of "Small": its count, and a form rather than "Forum Full!".
  const size_t row = choice.find("Small</TD>");
  ASSERT_NE(row, std::string::npos) << choice.substr(0, 300);
  const size_t rowEnd = choice.find("</TR>", row);
  const std::string cells = choice.substr(row, rowEnd - row);
  EXPECT_EQ(cells.find("Forum Full!"), std::string::npos) << cells;
  EXPECT_TRUE(cells.find("<TD ALIGN=CENTER>0</TD>") != std::string::npos ||
              cells.find("<TD ALIGN=CENTER>1</TD>") != std::string::npos)
      << "one visitor is counted more than once: " << cells;
  EXPECT_TRUE(IsChatPage(chat)) << "the visitor of another address could not enter: " << chat.substr(0, 300);
  EXPECT_GT(switches.load(), 20);

  // Leaving takes him out of the count at once.
  HttpPostFrom(kAttacker, port, "/SwitchForum.X", "UniqueID=" + id + "&NewForum=LOGOUT&");
  const std::string after = BodyOf(HttpPostFrom(kVictim, port, "/USERLOGIN.X", "UserName=Counter&"));
  const size_t small = after.find("Small</TD>");
  ASSERT_NE(small, std::string::npos);
  EXPECT_EQ(after.compare(small, 33, "Small</TD><TD ALIGN=CENTER>1</TD>"), 0)
      << "after he left only the visitor is counted: " << after.substr(small, 80);
  ExpectMemoryNear(server, startKiB, "the switches");
  ExpectHealthy(server);
}

// ---- Forged log lines ------------------------------------------------------------

// Names, login fields and browser texts full of quotes, commas, line ends,
// terminal escapes and other control bytes: every line of both logs still
// reads back as its 7 or 5 fields, and no control byte but the line ends
// reaches the files.
TEST(LimitsFault, QuotesAndControlBytesCannotForgeLogLines) {
  // Seven visitors of the loopback's one network in one forum: past the
  // network's quarter of its places.
  auto started = StartMeasuredServer({"LogSettings=0", "IdleLimit=2", "LoginField#001=Town", "TestSweepPeriodMs=500",
                                      "MaxVisitorsPerNetwork=0"});
  LiveServer& server = *started;
  const int port = server.port();
  const long startKiB = WarmStart(server);

  const std::vector<std::string> names = {"Eve\",\"LOGOFF\",\" 0\",\"Admin", "\x1b]0;owned\x07\x1b[2J", "a\"\"b,,c",
                                          "line\rbreak\nhere\t\x7f", "\"", "\x01\x02\x03\x1b[31mred"};
  for (size_t k = 0; k < names.size(); ++k) {
    const std::string body = "UserName=" + FormEncode(names[k]) + "&Town=" + FormEncode(names[k]) + "&";
    const std::string request = "POST /USERLOGIN.X HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: Moz\"illa\x1b[2J\",\"x" +
                                std::string(1, char(1)) + "\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    const std::string id = UniqueIdIn(BodyOf(ExchangeFrom(kAttacker, port, request)));
    ASSERT_EQ(id.size(), 8u) << k;
    ASSERT_TRUE(IsChatPage(Enter(kAttacker, port, id, 0))) << k;
    HttpPostFrom(kAttacker, port, "/Forum.X", "UniqueID=" + id + "&Message=hello&");
  }
  // Idle past the limit: the sweep logs them off.
  const std::string users = server.dir() + "/PalaverixUsers.LOG";
  int lines = 0;
  for (int wait = 0; wait < 150 && lines < int(names.size()); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    CsvLinesWithout(users, 7, &lines);
  }
  EXPECT_GE(lines, int(names.size())) << "the sweep logged off fewer visitors than were idle";
  for (const char* name : {"/PalaverixUsers.LOG", "/PalaverixFull.LOG"}) {
    std::FILE* f = std::fopen((server.dir() + name).c_str(), "rb");
    ASSERT_NE(f, nullptr) << name;
    int controls = 0;
    for (int c = std::fgetc(f), prev = 0; c != EOF; prev = c, c = std::fgetc(f)) {
      const bool lineEnd = (c == '\r') || (c == '\n' && prev == '\r');
      if ((c < 32 || c == 127) && !lineEnd) ++controls;
    }
    std::fclose(f);
    EXPECT_EQ(controls, 0) << name << ": control bytes written";
  }
  const double served = ExpectVictimServed(server, "forged log fields");
  std::printf("log lines: %zu visitors with forged fields; the other address served in %.3f s\n", names.size(),
              served);
  ExpectLogsParse(server);
  ExpectMemoryNear(server, startKiB, "the forged fields");
  ExpectHealthy(server);
}

// ---- Guessed UniqueIDs -----------------------------------------------------------

// Chat requests with made-up UniqueIDs: after 20 within a minute the
// attacker's address gets no answer for them, while its own visitor with a
// valid UniqueID is served as before, and the visitor of another address
// is told he timed out for an unknown UniqueID and served for a valid one.
TEST(LimitsFault, GuessedUniqueIdsGetNoAnswerAfterTwentyAMinute) {
  auto started = StartMeasuredServer({"LogSettings=2"});
  LiveServer& server = *started;
  const int port = server.port();
  const long startKiB = WarmStart(server);

  const std::string own = Login(kAttacker, port, "Guesser");
  ASSERT_EQ(own.size(), 8u);
  ASSERT_TRUE(IsChatPage(Enter(kAttacker, port, own, 0)));
  std::mt19937 random(11);
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz012345678";
  int answered = 0, unanswered = 0;
  const auto start = Clock::now();
  for (int n = 0; n < 500; ++n) {
    std::string guess;
    for (int k = 0; k < 8; ++k) guess += letters[random() % letters.size()];
    const std::string body = n % 3 ? "UniqueID=" + guess + "&Message=&" : "UniqueID=" + guess + "&NewForum=0&";
    bool closed = false;
    const std::string reply =
        BodyOf(HttpPostFrom(kAttacker, port, n % 3 ? "/Forum.X" : "/SwitchForum.X", body, 5000, &closed));
    if (reply.find("timed out") != std::string::npos) ++answered;
    else if (closed && reply.empty()) ++unanswered;
  }
  const double seconds = SecondsSince(start);
  const std::string ownPage = BodyOf(HttpPostFrom(kAttacker, port, "/Forum.X", "UniqueID=" + own + "&Message=&"));
  const std::string strangerPage =
      BodyOf(HttpPostFrom(kVictim, port, "/Forum.X", "UniqueID=NoSuchId&Message=&"));
  const double served = ExpectVictimServed(server, "guessed UniqueIDs");
  std::printf("guessing: 500 guesses in %.1f s, %d answered, %d not; the other address served in %.3f s\n",
              seconds, answered, unanswered, served);
  RecordProperty("GuessesAnswered", answered);
  EXPECT_EQ(answered, 20);
  EXPECT_EQ(unanswered, 480);
  EXPECT_TRUE(IsChatPage(ownPage)) << "a valid UniqueID of the guessing address was refused";
  EXPECT_NE(strangerPage.find("timed out"), std::string::npos) << "another address was refused too";
  ExpectMemoryNear(server, startKiB, "the guesses");
  ExpectHealthy(server);
}

}  // namespace
}  // namespace pvx::test
