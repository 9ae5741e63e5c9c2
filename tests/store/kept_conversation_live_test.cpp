// The conversation kept across an end of the real program (palaverixd):
// three visitors talk in two forums, the program is ended (SIGTERM, or
// SIGKILL once the store has taken the last change) and started again in
// the same directory, and each visitor's next "Listen" and wait find the
// forum and the conversation as they were. Without KeepConversation=1
// nothing is written and a restart logs everybody off, as before. And the
// store's bad days: a corrupt file, a read-only one, a full disk and a
// store of a newer schema are each told while the chat serves.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/live_server.h"
#include "support/program_run.h"

namespace pvx {
namespace {

using namespace test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool Within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// One number the store holds (the first column of the first row of `sql`),
// read as another program would; -1 when it cannot be read.
long long StoreNumber(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  long long n = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
      n = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return n;
}

// The program in a directory that outlives it, started again at will.
struct Community {
  std::string dir = MakeTempDir("kept");
  int port = FreeLoopbackPort();
  std::unique_ptr<RunningProgram> program;
  std::vector<std::string> lines;

  explicit Community(std::vector<std::string> extra) {
    lines = {"PortNumber=" + std::to_string(port), std::string("HTMLPath=") + PALAVERIX_TEMPLATES + "\\",
             "IdleLimit=900", "ShowAllMessages=1", "WaitSeconds=1"};
    lines.insert(lines.end(), extra.begin(), extra.end());
  }
  ~Community() {
    program.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string Db() const { return dir + "/Palaverix.DB"; }
  void WriteSettings() {
    std::ofstream ini(dir + "/Palaverix.INI", std::ios::binary);
    ini << "[Palaverix]\r\n";
    for (const std::string& line : WithTestIoThreads(lines)) ini << line << "\r\n";
    ini << "[Forums]\r\nForum#001=Lounge\r\nForumMax#001=030\r\nForumPassword#001=\r\n";
  }
  bool Start() {
    if (!fs::exists(dir + "/Palaverix.INI")) WriteSettings();
    program = std::make_unique<RunningProgram>(dir, std::vector<std::string>{}, std::vector<std::pair<std::string, std::string>>{},
                                               std::nullopt, kServerProgram);
    return program->WaitForOutput("listening on", 30000);
  }
  std::string Post(const std::string& path, const std::string& body) { return BodyOf(HttpPost(port, path, body)); }
  // Logs `name` in and into forum `forum`; his UniqueID.
  std::string Enter(const std::string& name, int forum) {
    const std::string id = UniqueIdIn(Post("/USERLOGIN.X", "UserName=" + name));
    EXPECT_EQ(id.size(), 8u) << name;
    EXPECT_TRUE(IsChatPage(Post("/Forum.X", "Message=X000" + std::to_string(forum) + "&UniqueID=" + id))) << name;
    return id;
  }
  std::string Say(const std::string& id, const std::string& text) {
    return Post("/Forum.X", "UniqueID=" + id + "&Message=" + FormEncode(text) + "&PRIVATELIST=");
  }
  std::string Listen(const std::string& id) { return Post("/Forum.X", "UniqueID=" + id + "&Message=&PRIVATELIST="); }
  std::string Wait(const std::string& id) { return Post("/palaverix/wait", "UniqueID=" + id + "&PRIVATELIST=&After=0"); }
};

struct Talk {
  std::string ann, bob, cy;
};

// Ann and Bob in the Main Forum, Cy in the Lounge; Bob's line is the one
// Ann has not seen yet.
Talk Converse(Community& c) {
  Talk t{c.Enter("Ann", 0), c.Enter("Bob", 0), c.Enter("Cy", 1)};
  EXPECT_NE(c.Say(t.ann, "Ann opens the day").find("Ann opens the day"), std::string::npos);
  EXPECT_NE(c.Say(t.cy, "Cy alone in the lounge").find("Cy alone in the lounge"), std::string::npos);
  EXPECT_NE(c.Say(t.bob, "Bob answers Ann").find("Bob answers Ann"), std::string::npos);
  return t;
}

bool Has(const std::string& page, const std::string& text) { return page.find(text) != std::string::npos; }

class KeptAcrossAnEnd : public ::testing::TestWithParam<int> {};

TEST_P(KeptAcrossAnEnd, EveryVisitorFindsHisForumAndTheConversation) {
  Community c({"KeepConversation=1"});
  ASSERT_TRUE(c.Start()) << c.program->ErrorOutput();
  const Talk t = Converse(c);
  // Written: every visitor with the forum he is in, and the three lines.
  ASSERT_TRUE(Within(10s, [&] {
    return StoreNumber(c.Db(), "SELECT COUNT(*) FROM messages WHERE text LIKE '%Ann opens%' OR text LIKE '%Cy alone%'"
                               " OR text LIKE '%Bob answers%'") == 3 &&
           StoreNumber(c.Db(), "SELECT COUNT(*) FROM visitors") == 3 &&
           StoreNumber(c.Db(), "SELECT CAST(value AS INTEGER) FROM totals WHERE name='requests_forum'") == 6;
  })) << c.program->ErrorOutput();
  struct stat info {};
  ASSERT_EQ(::stat(c.Db().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Only a keyed hash of each ID is kept.
  for (const char* file : {"/Palaverix.DB", "/Palaverix.DB-wal"}) {
    const std::string bytes = ReadWhole(c.dir + file);
    for (const std::string& id : {t.ann, t.bob, t.cy}) EXPECT_FALSE(Has(bytes, id)) << file;
  }

  ::kill(c.program->pid(), GetParam());
  EXPECT_EQ(c.program->Wait(10000), GetParam() == SIGTERM ? 0 : 128 + SIGKILL);
  ASSERT_TRUE(c.Start()) << c.program->ErrorOutput();

  // Ann's wait brings at once the line she had not seen, and only that.
  const std::string wait = c.Wait(t.ann);
  EXPECT_TRUE(Has(wait, "DATA-STATE=\"new\"")) << wait;
  EXPECT_TRUE(Has(wait, "Bob answers Ann")) << wait;
  EXPECT_FALSE(Has(wait, "Ann opens the day")) << wait;
  // Cy has seen all of his forum: his wait ends with nothing new.
  EXPECT_TRUE(Has(c.Wait(t.cy), "DATA-STATE=\"none\""));
  for (const std::string& id : {t.ann, t.bob}) {
    const std::string page = c.Listen(id);
    ASSERT_TRUE(IsChatPage(page)) << page;
    EXPECT_TRUE(Has(page, "Ann opens the day") && Has(page, "Bob answers Ann")) << page;
    EXPECT_FALSE(Has(page, "Cy alone in the lounge"));
  }
  const std::string lounge = c.Listen(t.cy);
  ASSERT_TRUE(IsChatPage(lounge)) << lounge;
  EXPECT_TRUE(Has(lounge, "Cy alone in the lounge") && Has(lounge, "Lounge")) << lounge;
  EXPECT_FALSE(Has(lounge, "Bob answers Ann"));
  // The talk goes on where it was.
  EXPECT_TRUE(Has(c.Say(t.cy, "Cy is still here"), "Cy alone in the lounge"));
  EXPECT_TRUE(c.program->ErrorOutput().empty()) << c.program->ErrorOutput();
}

INSTANTIATE_TEST_SUITE_P(Signals, KeptAcrossAnEnd, ::testing::Values(SIGTERM, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& p) { return p.param == SIGTERM ? "SIGTERM" : "SIGKILL"; });

TEST(KeptConversationOff, NothingIsWrittenAndAnEndLogsEveryoneOff) {
  Community c({});
  ASSERT_TRUE(c.Start()) << c.program->ErrorOutput();
  const Talk t = Converse(c);
  c.program->Stop(5000);
  EXPECT_FALSE(fs::exists(c.Db()));
  ASSERT_TRUE(c.Start());
  for (const std::string& id : {t.ann, t.bob, t.cy}) {
    const std::string page = c.Listen(id);
    EXPECT_FALSE(IsChatPage(page)) << page;
    EXPECT_FALSE(Has(page, "Ann opens the day"));
  }
  EXPECT_FALSE(fs::exists(c.Db()));
}

// A private mount namespace for this test's process and the program it
// starts, so that what the test mounts goes with them. Needs root.
bool OwnMounts(std::string& why) {
  if (::geteuid() != 0) {
    why = "needs root to mount";
    return false;
  }
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why = std::string("cannot have mounts of its own: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// The chat serves: a login, a line said and shown.
void ExpectServing(Community& c) {
  const std::string id = c.Enter("Dee", 0);
  EXPECT_TRUE(Has(c.Say(id, "Dee talks on"), "Dee talks on"));
  EXPECT_TRUE(c.program->Running());
}

// A store that cannot be used is told with its name and the cause; the
// chat starts without it and leaves the file as it was.
TEST(StoreTrouble, ABadFileIsToldAndTheChatServesWithoutIt) {
  struct Case {
    const char* what;
    std::function<bool(Community&, std::string&)> spoil;  // false: skipped, with why
    const char* cause;
  } cases[] = {
      {"corrupt",
       [](Community& c, std::string&) {
         std::ofstream(c.Db(), std::ios::binary) << std::string(8192, 'x');
         return true;
       },
       "file is not a database"},
      {"of a newer schema",
       [](Community& c, std::string&) {
         sqlite3* db = nullptr;
         sqlite3_open(c.Db().c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE later(x); PRAGMA user_version=7", nullptr, nullptr, nullptr);
         sqlite3_close(db);
         return true;
       },
       "of a newer schema (version 7; this program knows up to 1)"},
      {"read-only",
       [](Community& c, std::string& why) {
         // A store of this program's, then on a read-only mount (root
         // writes any file of a writable one).
         if (!c.Start()) return false;
         c.program->Stop(5000);
         if (::geteuid() != 0) return ::chmod(c.Db().c_str(), 0400) == 0;
         if (!OwnMounts(why)) return false;
         return ::mount(c.Db().c_str(), c.Db().c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                ::mount(nullptr, c.Db().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
       },
       "cannot be opened for writing"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Community c({"KeepConversation=1"});
    c.WriteSettings();
    std::string why;
    if (!k.spoil(c, why)) {
      std::printf("[  SKIPPED ] %s: %s\n", k.what, why.c_str());
      continue;
    }
    const std::string before = ReadWhole(c.Db());
    ASSERT_TRUE(c.Start()) << c.program->ErrorOutput();
    EXPECT_TRUE(Within(5s, [&] {
      const std::string told = c.program->ErrorOutput();
      return Has(told, "Palaverix.DB cannot be used: ") && Has(told, k.cause);
    })) << c.program->ErrorOutput();
    ExpectServing(c);
    c.program->Stop(5000);
    EXPECT_EQ(ReadWhole(c.Db()), before) << "left as it was";
  }
}

// The disk fills while the chat runs: the writes that fail are told, the
// chat goes on from memory.
TEST(StoreTrouble, AFullDiskIsToldAndTheChatGoesOn) {
  std::string why;
  Community c({"KeepConversation=1"});
  if (!OwnMounts(why)) GTEST_SKIP() << why;
  ASSERT_EQ(::mount("tmpfs", c.dir.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
  ASSERT_TRUE(c.Start()) << c.program->ErrorOutput();
  const std::string id = c.Enter("Eve", 0);
  {
    std::ofstream out(c.dir + "/filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (out.write(block.data(), std::streamsize(block.size())) && out.flush()) {
    }
  }
  const std::string line(1500, 'e');
  for (int i = 0; i < 40 && !Has(c.program->ErrorOutput(), "batches of changes not written"); ++i) {
    EXPECT_TRUE(Has(c.Say(id, std::to_string(i) + line), std::to_string(i) + line));
    std::this_thread::sleep_for(30ms);
  }
  EXPECT_TRUE(Within(5s, [&] { return Has(c.program->ErrorOutput(), "batches of changes not written"); }))
      << c.program->ErrorOutput();
  EXPECT_TRUE(Has(c.program->ErrorOutput(), "full")) << c.program->ErrorOutput();
  ExpectServing(c);
}

}  // namespace
}  // namespace pvx
