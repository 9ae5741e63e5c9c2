// The waiting "Listen" on the running server over loopback, the engine in
// this process: held until something is new (or "nothing new" after
// WaitSeconds=), one per visitor, at most MaxWaitingListens=, outside the
// pool of serving sockets while counting against its address, and
// answered when its visitor is timed out or removed and at a restart.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "base/text.h"
#include "chat/message_window.h"
#include "chat/messages.h"
#include "chat/moderation.h"
#include "qt/qt_host.h"
#include "qt/qt_server.h"
#include "support/live_server.h"
#include "support/program_run.h"
#include "support/work_dir.h"

namespace pvx {
namespace {

using namespace test;

void EnsureApplication() {
  static int argc = 1;
  static char name[] = "qt_tests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

class MovedClockHost : public QtHost {
 public:
  int64_t ahead = 0;
  DateTime Now() override { return FromCivilSeconds(CivilSeconds(QtHost::Now()) + ahead); }
};

// The state a wait's answer says it ended in; "page" for a page in its place.
std::string StateOf(const std::string& body) {
  const std::string mark = "DATA-STATE=\"";
  const size_t at = body.find(mark);
  if (at == std::string::npos) return "page";
  return body.substr(at + mark.size(), body.find('"', at + mark.size()) - at - mark.size());
}

struct Waits : ::testing::Test {
  ScopedWorkDir dir;
  MovedClockHost host;
  int port = FreeLoopbackPort();
  std::unique_ptr<QtServer> app;
  std::vector<std::string> extra;

  void Start(std::vector<std::string> lines) {
    EnsureApplication();
    std::ofstream ini(dir.Path("Palaverix.INI"), std::ios::binary);
    lines.push_back("PortNumber=" + std::to_string(port));
    lines.push_back(std::string("HTMLPath=") + PALAVERIX_TEMPLATES + "\\");
    lines.push_back("IdleLimit=900");
    for (const std::string& line : WithTestIoThreads(lines)) ini << line << "\r\n";
    ini.close();
    app = std::make_unique<QtServer>(host);
    app->Start();
  }
  void TearDown() override { app.reset(); }
  State& st() { return app->state(); }

  // Runs the engine until `done` holds; a minute at the most.
  bool PumpUntil(const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
  }
  template <typename T>
  T Await(std::future<T>& f) {
    const bool ready = PumpUntil([&f] { return f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
    if (!ready) ADD_FAILURE() << "no answer within a minute";
    return f.get();
  }
  std::string Post(const std::string& from, const std::string& path, const std::string& body) {
    const int p = port;
    auto f = std::async(std::launch::async, [=] { return HttpPostFrom(from, p, path, body); });
    return BodyOf(Await(f));
  }
  // Logs `name` in from `from` and into the Main Forum; his UniqueID.
  std::string Enter(const std::string& from, const std::string& name) {
    const std::string id = UniqueIdIn(Post(from, "/USERLOGIN.X", "UserName=" + FormEncode(name) + "&"));
    EXPECT_EQ(id.size(), 8u) << name;
    EXPECT_TRUE(IsChatPage(Post(from, "/Forum.X", "Message=X0000&UniqueID=" + id + "&"))) << name;
    return id;
  }
  void Say(const std::string& from, const std::string& id, const std::string& text) {
    ASSERT_TRUE(IsChatPage(Post(from, "/Forum.X", "UniqueID=" + id + "&Message=" + FormEncode(text) + "&PRIVATELIST=&")));
  }
  // A wait of visitor `id`, on a thread of its own: its answer's body.
  std::future<std::string> Wait(const std::string& from, const std::string& id, const std::string& after = "0") {
    const int p = port;
    return std::async(std::launch::async, [=] {
      return BodyOf(HttpPostFrom(from, p, "/palaverix/wait", "UniqueID=" + id + "&PRIVATELIST=&After=" + after + "&",
                                 60000));
    });
  }
  bool Held(size_t n) {
    return PumpUntil([&] { return st().Waits.held.size() == n && st().WaitingHeld == int(n); });
  }
};

// Something new answers at once, and only that; nothing new is answered
// after WaitSeconds=; a second wait of the same visitor answers the first.
TEST_F(Waits, NewMessagesNothingNewAndOnePerVisitor) {
  Start({"WaitSeconds=1"});
  const std::string ann = Enter("127.0.0.2", "Ann");
  const std::string ben = Enter("127.0.0.3", "Ben");

  auto first = Wait("127.0.0.2", ann);
  ASSERT_TRUE(Held(1));
  EXPECT_EQ(st().InUse - st().WaitingHeld, 0) << "the wait serves no socket of the pool";
  Say("127.0.0.3", ben, "hello Ann");
  const std::string news = Await(first);
  EXPECT_EQ(StateOf(news), "new") << news;
  EXPECT_EQ(Count(news, "hello Ann"), 1u) << news;
  EXPECT_EQ(Count(news, "<TR>"), 1u) << "only the new row: " << news;

  // Nothing new: answered once WaitSeconds= have passed.
  auto quiet = Wait("127.0.0.2", ann, "1000");
  const std::string none = Await(quiet);
  EXPECT_EQ(StateOf(none), "none") << none;
  EXPECT_EQ(none.find("hello Ann"), std::string::npos) << none;

  // A second wait of Ann's answers her first; Ben's is his own.
  auto older = Wait("127.0.0.2", ann, "1000");
  ASSERT_TRUE(Held(1));
  auto bens = Wait("127.0.0.3", ben, "1000");
  ASSERT_TRUE(Held(2));
  auto newer = Wait("127.0.0.2", ann, "1000");
  EXPECT_EQ(StateOf(Await(older)), "replaced");
  ASSERT_TRUE(Held(2));
  EXPECT_EQ(StateOf(Await(newer)), "none");
  EXPECT_EQ(StateOf(Await(bens)), "none");
}

// A message the operator deleted is in no wait's answer: a wait from a
// page before it holds on, and whether its page showed it or not, the next
// message answers it, alone, with its own number.
TEST_F(Waits, ADeletedMessageIsInNoAnswerAndTheNextReachesEveryone) {
  Start({"WaitSeconds=25", "MinSecondsBetweenMessages=0"});
  const std::string ann = Enter("127.0.0.2", "Ann");
  const std::string ben = Enter("127.0.0.3", "Ben");
  const std::string cid = Enter("127.0.0.4", "Cid");
  const int before = int(ReadNumber(st().ForumMessages.at(kSequence, ReadInt(st().ForumMessages.Count(0)), 0)));
  Say("127.0.0.3", ben, "oops");
  ASSERT_TRUE(DeleteForumMessage(st(), 0, before + 1));

  auto anns = Wait("127.0.0.2", ann, std::to_string(before));
  auto bens = Wait("127.0.0.3", ben, std::to_string(before + 1));
  ASSERT_TRUE(Held(2)) << "nothing new for either";
  Say("127.0.0.4", cid, "next");
  for (auto* f : {&anns, &bens}) {
    const std::string answer = Await(*f);
    EXPECT_EQ(StateOf(answer), "new") << answer;
    EXPECT_EQ(Count(answer, "<TR>"), 1u) << answer;
    EXPECT_EQ(Count(answer, "next"), 1u) << answer;
    EXPECT_EQ(answer.find("oops"), std::string::npos) << answer;
    EXPECT_NE(answer.find("DATA-LAST=\"" + std::to_string(before + 2) + "\""), std::string::npos) << answer;
  }
}

// Past MaxWaitingListens= the oldest is answered; the waits leave the pool
// to the others, and count against their address as connections do.
TEST_F(Waits, BoundedOutsideThePoolAndCountedPerAddress) {
  Start({"WaitSeconds=25", "MaxWaitingListens=2", "SocketCount=2", "MaxConnectionsPerAddress=2"});
  const std::string ann = Enter("127.0.0.2", "Ann");
  const std::string bob = Enter("127.0.0.2", "Bob");
  const std::string cid = Enter("127.0.0.4", "Cid");

  auto anns = Wait("127.0.0.2", ann);
  ASSERT_TRUE(Held(1));
  auto bobs = Wait("127.0.0.2", bob);
  ASSERT_TRUE(Held(2));
  // The pool of two is free for the others: pages from another address.
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(IsChatPage(Post("127.0.0.4", "/Forum.X", "UniqueID=" + cid + "&")));
  // Ann's address holds two sockets: its next connection waits for one.
  const int p = port;
  auto page = std::async(std::launch::async,
                         [p] { return BodyOf(ExchangeFrom("127.0.0.2", p, "GET /STATS/ HTTP/1.0\r\n\r\n", 60000)); });
  ASSERT_TRUE(PumpUntil([&] { return st().WaitingRequests.size() == 1; }));
  // A third wait: the oldest, Ann's, is answered, and her address's
  // connection takes the socket it frees.
  auto cids = Wait("127.0.0.4", cid);
  EXPECT_EQ(StateOf(Await(anns)), "none");
  ASSERT_TRUE(Held(2));
  ASSERT_TRUE(PumpUntil([&] { return st().WaitingRequests.empty(); }));
  Say("127.0.0.2", ann, "all of you");
  for (auto* f : {&bobs, &cids}) EXPECT_EQ(StateOf(Await(*f)), "new");
  EXPECT_NE(Await(page).find("Total Server Hits"), std::string::npos);
}

// A wait is answered with the page a "Listen" gets when its visitor is
// removed or timed out, and "nothing new" at a restart.
TEST_F(Waits, AnsweredAtRemovalTimeOutAndRestart) {
  Start({"WaitSeconds=25"});
  const std::string ann = Enter("127.0.0.2", "Ann");
  const std::string ben = Enter("127.0.0.3", "Ben");
  const std::string cid = Enter("127.0.0.4", "Cid");

  auto anns = Wait("127.0.0.2", ann);
  ASSERT_TRUE(Held(1));
  ASSERT_TRUE(RemoveVisitor(st(), "Ann", 10));
  const std::string removed = Await(anns);
  EXPECT_EQ(StateOf(removed), "page");
  EXPECT_NE(removed.find("removed you"), std::string::npos) << removed;

  // Ben waits and stays in while he does; a page built after his idle
  // limit has passed times him out, and his wait is told so.
  auto bens = Wait("127.0.0.3", ben);
  ASSERT_TRUE(Held(1));
  host.ahead = 100000;
  const int cidSlot = st().UserTable.Find(cid, st().UserSlotCount);
  ASSERT_GT(cidSlot, 0);
  (void)AssembleMessageWindow(st(), 0, cidSlot, "");
  const std::string timedOut = Await(bens);
  EXPECT_EQ(StateOf(timedOut), "page");
  EXPECT_NE(timedOut.find("timed out"), std::string::npos) << timedOut;
  host.ahead = 0;

  const std::string dan = Enter("127.0.0.5", "Dan");
  auto dans = Wait("127.0.0.5", dan);
  ASSERT_TRUE(Held(1));
  app->Restart();
  EXPECT_EQ(StateOf(Await(dans)), "none");
  EXPECT_TRUE(st().Waits.held.empty());
}

// 5000 waits held at once leave the pool of serving sockets to everyone
// else; a message reaches every one of them.
TEST_F(Waits, FiveThousandWaitsLeaveThePoolFree) {
  constexpr int kWaits = 5000;
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < rlim_t(2 * kWaits + 1000)) GTEST_SKIP() << "too few descriptors: " << limit.rlim_cur;
  Start({"WaitSeconds=25", "SocketCount=10", "TrustedProxy=127.0.0.1", "ForumMax#000=10000", "Forum#001=Lounge",
         "ForumMax#001=020"});
  // The visitors are seated as logins would seat them.
  std::vector<std::string> ids;
  for (int slot = 1; slot <= kWaits; ++slot) {
    std::string id = "W" + std::to_string(1000000 + slot);
    st().UserTable.at(kUniqueId, slot) = id;
    st().UserTable.PublicId(slot) = "P" + std::to_string(1000000 + slot);
    st().UserTable.at(kUserName, slot) = "V" + std::to_string(slot);
    st().UserTable.at(kLastRequest, slot) = StoreDateTime(host.Now());
    st().UserTable.at(kLoginTime, slot) = StoreDateTime(host.Now());
    st().UserTable.at(kForum, slot) = "0";
    st().UserTable.at(kLastSeen, slot) = "1";
    ids.push_back(std::move(id));
  }
  // The waits come a few hundred at a time (the queue of connections
  // waiting for the pool of ten holds a thousand).
  const int p = port;
  std::vector<int> fds(kWaits, -1);
  constexpr int kBatch = 250;
  for (int from = 0; from < kWaits; from += kBatch) {
    auto opened = std::async(std::launch::async, [&, from] {
      for (int k = from; k < from + kBatch; ++k) {
        fds[size_t(k)] = ConnectTo(p);
        const std::string request =
            FormPostRequest("/palaverix/wait", "UniqueID=" + ids[size_t(k)] + "&PRIVATELIST=&After=1&");
        if (fds[size_t(k)] >= 0) ::send(fds[size_t(k)], request.data(), request.size(), MSG_NOSIGNAL);
      }
      return true;
    });
    Await(opened);
    ASSERT_TRUE(Held(size_t(from + kBatch))) << st().Waits.held.size();
  }
  ASSERT_TRUE(Held(kWaits));
  EXPECT_LE(st().InUse - st().WaitingHeld, 10);
  // Others are served meanwhile, by the pool of ten: a visitor of the
  // Lounge logs in, enters and talks there.
  const std::string ann = UniqueIdIn(Post("127.0.0.2", "/USERLOGIN.X", "UserName=Ann&"));
  ASSERT_TRUE(IsChatPage(Post("127.0.0.2", "/Forum.X", "Message=X0001&UniqueID=" + ann + "&")));
  Say("127.0.0.2", ann, "in the Lounge");
  EXPECT_EQ(st().Waits.held.size(), size_t(kWaits));
  // The operator's message reaches the crowd.
  AddForumMessage(st(), 0, 0, "Operator", "to the crowd", "ADMIN", 0);
  auto answers = std::async(std::launch::async, [&] {
    int got = 0;
    for (const int fd : fds) {
      bool closed = false;
      const std::string reply = ReadUntilClosed(fd, 30000, &closed);
      if (closed && Count(reply, "to the crowd") == 1) ++got;
      ::close(fd);
    }
    return got;
  });
  EXPECT_EQ(Await(answers), kWaits);
}

}  // namespace
}  // namespace pvx
