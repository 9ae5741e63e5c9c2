// The engine's side of the store on a test server: the tables read back
// as they were written, a visitor's slot given only to the holder of his
// UniqueID (of which the file keeps a keyed hash alone), the operator's
// deletions kept, a restart that logs everyone off and keeps the messages,
// and KeepConversation=0 that writes nothing.
#include "store/conversation_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "chat/messages.h"
#include "chat/operator_commands.h"
#include "chat/start_up.h"
#include "chat/sweep.h"
#include "support/core_application.h"
#include "support/fakes.h"
#include "support/program_run.h"
#include "support/work_dir.h"

namespace pvx {
namespace {

struct Keeping : ::testing::Test {
  test::ScopedWorkDir dir;
  std::string path = dir.Path(kStoreFileName);

  void SetUp() override { test::EnsureCoreApplication(); }

  // A server with forums "Main Forum", "Lounge" and "Porch".
  static std::unique_ptr<test::TestServer> Server(const char* keep = "1") {
    auto ts = std::make_unique<test::TestServer>();
    ts->st.live.values["KeepConversation="] = keep;
    ts->st.live.ForumsList = {"Main Forum", "Lounge", "Porch"};
    return ts;
  }
  static void Say(State& st, int forum, int slot, const std::string& text) {
    AddForumMessage(st, 0, forum, st.UserTable.at(kUserName, slot), text, "", slot);
  }
  // Forum `forum`'s messages, one line each: number, sender, text, time.
  static std::string Messages(const State& st, int forum) {
    const MessageTable& m = st.ForumMessages;
    std::string all = "held " + m.at(kSequence, 0, forum) + "\n";
    for (int n = 1; n <= std::stoi(m.Count(forum)); ++n) {
      for (int field = kSequence; field <= kStoredAt; ++field) all.append(m.at(field, n, forum)).append("|");
      all.append("\n");
    }
    return all;
  }
};

TEST_F(Keeping, ReadBackGivesTheTablesAgainAndEachSlotOnlyToItsHolder) {
  auto first = Server();
  State& a = first->st;
  first->Seat(1, "AnnId001", "AnnPub01", "Ann");
  first->Seat(2, "BobId002", "BobPub02", "Bob");
  a.UserTable.SetAddress(1, "10.0.0.1");
  a.UserTable.at(kForum, 2) = "2";
  std::string lounge, porch;
  {
    ConversationStore store(a);
    ASSERT_TRUE(store.Begin(path));
    // More than the forum keeps, one deleted by the operator; a forum
    // deleted, which moves the Porch to the Lounge's number.
    for (int i = 1; i <= 30; ++i) Say(a, 1, 1, "line " + std::to_string(i));
    ASSERT_TRUE(DeleteForumMessage(a, 1, 20));
    Say(a, 2, 2, "on the porch");
    store.Tick();
    lounge = Messages(a, 1);
    ASSERT_EQ(DeleteForum(a, 1), ForumDelete::kDeleted);
    porch = Messages(a, 1);
    a.UserTable.at(kLastSeen, 1) = "31";
    a.TotalVisitors = 42;
    a.Refused.words = 3;
  }  // written as the store ends
  EXPECT_NE(lounge.find("line 30|"), std::string::npos);
  EXPECT_NE(porch.find("on the porch"), std::string::npos);
  for (const char* file : {"", "-wal"}) {
    const std::string bytes = test::ReadWhole(path + file);
    EXPECT_EQ(bytes.find("AnnId001"), std::string::npos) << "no UniqueID in the file" << file;
    EXPECT_EQ(bytes.find("BobId002"), std::string::npos) << file;
  }

  auto second = Server();
  State& b = second->st;
  b.live.ForumsList = {"Main Forum", "Porch"};
  ConversationStore store(b);
  ASSERT_TRUE(store.Begin(path));
  EXPECT_EQ(Messages(b, 1), porch);
  EXPECT_EQ(Messages(b, 0), Messages(a, 0));
  EXPECT_EQ(b.TotalVisitors, 42);
  EXPECT_EQ(b.Refused.words, 3);
  EXPECT_EQ(b.CurrentVisitors, 2);
  for (int slot = 1; slot <= 2; ++slot) {
    for (int field = 1; field < a.UserTable.Fields(); ++field) {
      EXPECT_EQ(b.UserTable.at(field, slot), a.UserTable.at(field, slot)) << slot << " " << field;
    }
    EXPECT_EQ(b.UserTable.PublicId(slot), a.UserTable.PublicId(slot));
    EXPECT_EQ(b.UserTable.Address(slot), a.UserTable.Address(slot));
    EXPECT_NE(b.UserTable.at(kUniqueId, slot), a.UserTable.at(kUniqueId, slot)) << "a stand-in until he comes";
  }
  EXPECT_EQ(b.UserTable.at(kForum, 2), "1") << "the Porch's visitor moved with it";
  EXPECT_TRUE(b.UserTable.InUse("BobId002")) << "no login is given a waiting visitor's ID";
  EXPECT_EQ(b.UserTable.Find("AnnPub01", b.UserSlotCount), -1) << "a public identifier is no UniqueID";
  EXPECT_EQ(b.UserTable.Find(b.UserTable.at(kUniqueId, 2).substr(0, 8), b.UserSlotCount), -1);
  EXPECT_EQ(b.UserTable.Find("AnnId001", b.UserSlotCount), 1);
  EXPECT_EQ(b.UserTable.at(kUniqueId, 1), "AnnId001");
  EXPECT_EQ(b.UserTable.Find("AnnId001", b.UserSlotCount), 1);
  EXPECT_EQ(b.UserTable.Find("BobId002", b.UserSlotCount), 2);
}

TEST_F(Keeping, ARestartLogsEveryoneOffAndKeepsTheMessages) {
  auto ts = Server();
  State& st = ts->st;
  ts->Seat(1, "AnnId001", "AnnPub01", "Ann");
  {
    ConversationStore store(st);
    ASSERT_TRUE(store.Begin(path));
    Say(st, 1, 1, "before the restart");
    store.Tick();
    const std::string before = Messages(st, 1);
    RestartServer(st);
    EXPECT_EQ(Messages(st, 1), before);
    EXPECT_TRUE(st.UserTable.at(kUniqueId, 1).empty());
    Say(st, 1, 0, "after the restart");
  }
  auto again = Server();
  ConversationStore store(again->st);
  ASSERT_TRUE(store.Begin(path));
  EXPECT_NE(Messages(again->st, 1).find("before the restart"), std::string::npos);
  EXPECT_NE(Messages(again->st, 1).find("after the restart"), std::string::npos);
  EXPECT_TRUE(again->st.UserTable.at(kUniqueId, 1).empty()) << "nobody came back";
  EXPECT_EQ(again->st.UserTable.Find("AnnId001", again->st.UserSlotCount), -1);
}

// The time the program was down counts: whoever is past IdleLimit= then
// is timed out by the first sweep, and leaves the store.
TEST_F(Keeping, TheFirstSweepTimesOutWhoeverWentPastTheIdleLimitMeanwhile) {
  {
    auto ts = Server();
    ts->Seat(1, "AnnId001", "AnnPub01", "Ann");
    ts->Seat(2, "BobId002", "BobPub02", "Bob");
    ts->host.Advance(100);
    ts->st.UserTable.at(kLastRequest, 2) = StoreDateTime(ts->host.now);
    ConversationStore store(ts->st);
    ASSERT_TRUE(store.Begin(path));
  }
  auto ts = Server();
  ts->host.Advance(150);  // Ann's last request 150 s ago, Bob's 50 s: the limit is 120
  ConversationStore store(ts->st);
  ASSERT_TRUE(store.Begin(path));
  ASSERT_FALSE(ts->st.UserTable.at(kUserName, 1).empty());
  IndexCountTimer(ts->st);
  EXPECT_TRUE(ts->st.UserTable.at(kUserName, 1).empty()) << "timed out";
  EXPECT_EQ(ts->st.UserTable.at(kUserName, 2), "Bob");
  EXPECT_EQ(ts->st.UserTable.Find("AnnId001", ts->st.UserSlotCount), -1);
  EXPECT_EQ(ts->st.UserTable.Find("BobId002", ts->st.UserSlotCount), 2);
  store.End();
  StoreFile file;
  std::string error;
  StoreContents kept;
  ASSERT_TRUE(file.Open(path, error) && file.Read(kept, error)) << error;
  EXPECT_EQ(kept.visitors.size(), 1u);
  EXPECT_EQ(kept.visitors.count(2), 1u);
}

TEST_F(Keeping, OffWritesAndReadsNothing) {
  auto ts = Server("0");
  ConversationStore store(ts->st);
  EXPECT_FALSE(store.Begin(path));
  Say(ts->st, 0, 0, "not kept");
  store.Tick();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(ts->st.Changes, nullptr);
}

}  // namespace
}  // namespace pvx
