// Moderation on the running server over loopback, the engine and its Qt
// socket array in this process with a clock the test moves: a removed
// visitor's next request gets the page that says so, and neither his name
// nor his address logs in again until the time is up, while a visitor from
// another address can; a banned address gets the ban's page for every
// request; and a restart keeps both. The loopback's 127.x addresses stand
// for different visitors.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "chat/moderation.h"
#include "qt/qt_server.h"
#include "qt/qt_host.h"
#include "base/datetime.h"
#include "support/live_server.h"
#include "support/program_run.h"
#include "support/work_dir.h"

namespace pvx {
namespace {

using namespace test;

// Qt keeps references to argc and argv for as long as the application object lives, so all three
// are static. An application that already exists is reused, since a process may hold only one.
void EnsureApplication() {
  static int argc = 1;
  static char name[] = "qt_tests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// The Qt host with the clock moved on by `ahead` seconds.
class MovedClockHost : public QtHost {
 public:
  // Seconds added to the real time. It starts at 0 for each test, because every test gets a
  // fixture of its own.
  int64_t ahead = 0;
  // The sum is made in whole seconds and turned back into a date, so a shift past midnight or the
  // end of a month carries over properly.
  DateTime Now() override { return FromCivilSeconds(CivilSeconds(QtHost::Now()) + ahead); }
};

// A server of its own for each test, with its own directory and port. Members are destroyed in
// reverse order, so `app` goes before the host whose clock it reads.
struct Served : ::testing::Test {
  ScopedWorkDir dir;
  MovedClockHost host;
  int port = FreeLoopbackPort();
  std::unique_ptr<QtServer> app;

  void SetUp() override {
    EnsureApplication();
    std::ofstream ini(dir.Path("Palaverix.INI"), std::ios::binary);
    for (const std::string& line :
         WithTestIoThreads({"PortNumber=" + std::to_string(port), std::string("HTMLPath=") + PALAVERIX_TEMPLATES + "\\",
                            "IdleLimit=900", "MinSecondsBetweenMessages=0"})) {
      ini << line << "\r\n";
    }
    // Closing writes the buffered lines out, so the file is complete before the server starts.
    ini.close();
    app = std::make_unique<QtServer>(host);
    app->Start();
  }
  // Fetched anew at each use: a reference kept by a test would dangle once `app` is replaced.
  State& st() { return app->state(); }

  // Runs `request` on a thread of its own while the engine serves on this
  // one; a minute at the most.
  std::string Await(std::function<std::string()> request) {
    // The request blocks until it is answered, and the answer is made by this thread's event loop.
    // Called directly here, it would keep the server from ever serving it.
    auto reply = std::async(std::launch::async, std::move(request));
    QElapsedTimer waited;
    waited.start();
    while (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready && waited.elapsed() < 60000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // The loop ends either on an answer or on the time limit, so the future is asked again to tell
    // which.
    if (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer within a minute";
      reply.wait();
    }
    return reply.get();
  }
  std::string Post(const std::string& from, const std::string& path, const std::string& body) {
    // A local copy, because [=] would capture `this` and read the member from the request's
    // thread.
    const int p = port;
    return BodyOf(Await([=] { return HttpPostFrom(from, p, path, body); }));
  }
  // Logs `name` in from `from`; his UniqueID, empty when refused.
  std::string Login(const std::string& from, const std::string& name, std::string* page = nullptr) {
    // The name is form-encoded, so spaces and signs in it cannot break up the body's fields.
    const std::string answer = Post(from, "/USERLOGIN.X", "UserName=" + FormEncode(name) + "&");
    if (page) *page = answer;
    return UniqueIdIn(answer);
  }
  std::string Chat(const std::string& from, const std::string& id) {
    return Post(from, "/Forum.X", "Message=X0000&UniqueID=" + id + "&");
  }
};

// The two texts tell a removal's page from a ban's; a missing UniqueID alone would not say why a
// login was refused.
const std::string kRemovedText = "The operator has removed you from this chat";
const std::string kBannedText = "not admitted to this chat";

TEST_F(Served, ARemovedVisitorIsToldAndKeptOutUntilHisTimeIsUp) {
  const std::string id = Login("127.0.0.5", "Mallory");
  ASSERT_EQ(id.size(), 8u);
  ASSERT_TRUE(IsChatPage(Chat("127.0.0.5", id)));
  ASSERT_TRUE(RemoveVisitor(st(), "Mallory", 10));

  // The UniqueID from before the removal is used again: it must bring the explanation, not a chat
  // page.
  const std::string next = Chat("127.0.0.5", id);
  EXPECT_NE(next.find(kRemovedText), std::string::npos) << next;
  struct Case {
    const char* from;
    const char* name;
    bool admitted;
    const char* why;
  };
  // The first case shares only the name with the removed visitor, the second only the address, the
  // third neither. So each half of the removal is tested by itself.
  const Case cases[] = {
      {"127.0.0.9", "Mallory", false, "his name from another address"},
      {"127.0.0.5", "Someone", false, "another name from his address"},
      {"127.0.0.9", "Trent", true, "another visitor from another address"},
  };
  for (const Case& c : cases) {
    std::string page;
    EXPECT_EQ(Login(c.from, c.name, &page).empty(), !c.admitted) << c.why;
    if (!c.admitted) {
      EXPECT_NE(page.find(kRemovedText), std::string::npos) << c.why << ": " << page;
    }
  }

  // A restart reads the removal back from Palaverix.BAN.
  app->Restart();
  EXPECT_TRUE(Login("127.0.0.5", "Someone").empty()) << "after a restart";

  // The removal was for 10 minutes, and 10 * 60 = 600 seconds brings the clock to its end.
  host.ahead = 10 * 60;
  EXPECT_EQ(Login("127.0.0.5", "Mallory").size(), 8u) << "ten minutes later";
}

TEST_F(Served, ABannedAddressGetsTheBansPageForEveryRequestAndAfterARestart) {
  const std::string id = Login("127.0.0.7", "Eve");
  ASSERT_EQ(id.size(), 8u);
  // A length of 0 sets no end: the ban must still hold 1000 hours on, and goes only when lifted.
  ASSERT_TRUE(BanAddress(st(), "127.0.0.7", 0));
  const int p = port;
  // A plain GET without any UniqueID, so the refusal can rest on nothing but the address.
  const std::string get = BodyOf(Await([p] {
    return ExchangeFrom("127.0.0.7", p, "GET /Palaverix/ HTTP/1.0\r\n\r\n");
  }));
  EXPECT_NE(get.find(kBannedText), std::string::npos) << get;
  EXPECT_NE(Chat("127.0.0.7", id).find(kBannedText), std::string::npos);
  std::string page;
  EXPECT_TRUE(Login("127.0.0.7", "Eve2", &page).empty());
  EXPECT_NE(page.find(kBannedText), std::string::npos) << page;
  EXPECT_EQ(Login("127.0.0.8", "Eve").size(), 8u) << "she was logged off: her name is free elsewhere";

  app->Restart();
  host.ahead = 1000 * 3600;
  EXPECT_TRUE(Login("127.0.0.7", "Eve3").empty()) << "until lifted, across a restart";
  // A new start reads it from Palaverix.BAN.
  app.reset();
  // The old server is destroyed first, so the two never exist side by side. The clock stays 1000
  // hours ahead.
  app = std::make_unique<QtServer>(host);
  app->Start();
  EXPECT_TRUE(Login("127.0.0.7", "Eve3").empty()) << "until lifted, across a new start";
  ASSERT_EQ(Bans(st()).size(), 1u);
  ASSERT_TRUE(LiftBan(st(), Bans(st())[0].entry));
  EXPECT_EQ(Login("127.0.0.7", "Eve3").size(), 8u) << "lifted";
}

TEST_F(Served, AMutedVisitorReadsOnButCannotPostUntilHisTimeIsUp) {
  const std::string muted = Login("127.0.0.40", "Chatty");
  const std::string other = Login("127.0.0.41", "Quiet");
  ASSERT_EQ(muted.size(), 8u);
  ASSERT_EQ(other.size(), 8u);
  ASSERT_TRUE(IsChatPage(Chat("127.0.0.40", muted)));
  ASSERT_TRUE(IsChatPage(Chat("127.0.0.41", other)));
  // Posts `text` as a visitor and returns the page that answers it, which shows both what was
  // stored and any notice to him.
  const auto say = [&](const std::string& from, const std::string& id, const std::string& text) {
    return Post(from, "/Forum.X", "UniqueID=" + id + "&Message=" + FormEncode(text) + "&PRIVATELIST=");
  };
  // The "<" matters: a stored message is followed directly by markup, while text merely handed
  // back in the input box is not. The checks below tell the two apart by it.
  ASSERT_NE(say("127.0.0.40", muted, "before the mute").find("before the mute<"), std::string::npos);
  // An unknown name and a length of 0 are both refused and leave no entry, as the count of one
  // after the valid mute shows.
  ASSERT_FALSE(MuteVisitor(st(), "Nobody", 10));
  ASSERT_FALSE(MuteVisitor(st(), "Chatty", 0));
  ASSERT_TRUE(MuteVisitor(st(), "chatty ", 10)) << "named as a login is";
  ASSERT_EQ(Bans(st()).size(), 1u);
  ASSERT_TRUE(Bans(st())[0].mute);
  // Taken from the entry itself and formatted as the page shows it, so the notice must name the
  // exact end.
  const std::string until = FormatDateTime(Bans(st())[0].until, "dd mmm yyyy hh:nn");

  ASSERT_NE(say("127.0.0.41", other, "the other speaks").find("the other speaks<"), std::string::npos);
  const std::string refused = say("127.0.0.40", muted, "while muted");
  EXPECT_TRUE(IsChatPage(refused)) << refused;
  EXPECT_NE(refused.find("the operator has muted you; you may read, but not write until " + until + "."),
            std::string::npos)
      << refused;
  EXPECT_NE(refused.find("the other speaks<"), std::string::npos) << "he reads on";
  EXPECT_EQ(refused.find("while muted<"), std::string::npos) << "not stored";
  EXPECT_NE(refused.find("while muted"), std::string::npos) << "his text kept in his box";
  EXPECT_EQ(say("127.0.0.41", other, "still here").find("while muted<"), std::string::npos) << "nobody sees it";
  EXPECT_TRUE(Login("127.0.0.40", "Second").size() == 8u) << "a mute refuses no login";

  // Kept in Palaverix.BAN across a restart; over when the time is up.
  app->Restart();
  ASSERT_EQ(Bans(st()).size(), 1u);
  // Another address than before, so the mute found below must follow the name.
  const std::string again = Login("127.0.0.42", "Chatty");
  ASSERT_EQ(again.size(), 8u);
  ASSERT_TRUE(IsChatPage(Chat("127.0.0.42", again)));
  EXPECT_NE(say("127.0.0.42", again, "after restart").find("muted you"), std::string::npos) << "his name";
  host.ahead = 10 * 60;
  EXPECT_NE(say("127.0.0.42", again, "free again").find("free again<"), std::string::npos) << "ten minutes later";

  // Lifted like a removal.
  ASSERT_TRUE(MuteVisitor(st(), "Chatty", 10));
  ASSERT_EQ(Bans(st()).size(), 1u);
  EXPECT_NE(say("127.0.0.42", again, "muted anew").find("muted you"), std::string::npos);
  ASSERT_TRUE(LiftBan(st(), Bans(st())[0].entry));
  EXPECT_NE(say("127.0.0.42", again, "lifted now").find("lifted now<"), std::string::npos);
}

TEST_F(Served, ANetworkBanRefusesEveryAddressInItAndNoneOutside) {
  const std::string inside = Login("127.0.0.20", "Inside");
  const std::string outside = Login("127.0.1.20", "Outside");
  ASSERT_EQ(inside.size(), 8u);
  ASSERT_EQ(outside.size(), 8u);
  ASSERT_FALSE(BanAddress(st(), "127.0.0.0/8", 1)) << "wider than /16";
  ASSERT_TRUE(BanAddress(st(), " 127.0.0.99/24", 1));
  ASSERT_EQ(Bans(st()).size(), 1u);
  EXPECT_EQ(Bans(st())[0].address, "127.0.0.0/24");

  EXPECT_NE(Chat("127.0.0.20", inside).find(kBannedText), std::string::npos) << "logged in before the ban";
  for (const char* from : {"127.0.0.21", "127.0.0.254"}) {
    std::string page;
    // Each address logs in under a different name, so a name already in use cannot be the cause of
    // the refusal.
    EXPECT_TRUE(Login(from, std::string("Hopper") + from, &page).empty()) << from;
    EXPECT_NE(page.find(kBannedText), std::string::npos) << from << ": " << page;
  }
  EXPECT_TRUE(IsChatPage(Chat("127.0.1.20", outside))) << "a visitor outside the network chats on";
  EXPECT_EQ(Login("127.0.1.21", "Other").size(), 8u) << "and logs in";

  app->Restart();
  EXPECT_TRUE(Login("127.0.0.22", "Again").empty()) << "read back from the file";
  // 3600 seconds are the ban's one hour, and the address refused just above is now admitted.
  host.ahead = 3600;
  EXPECT_EQ(Login("127.0.0.22", "Again").size(), 8u) << "an hour later";
}

}  // namespace
}  // namespace pvx
