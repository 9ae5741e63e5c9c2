// Moderation on a server of fakes: the visitors online, log-off, removal
// for some minutes and bans, what each refuses and for how long, and that
// the removals and bans outlive the server in Palaverix.BAN.
#include "chat/moderation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ban_file.h"
#include "base/files.h"
#include "core/initialize.h"
#include "support/fakes.h"
#include "support/work_dir.h"

namespace pvx {
namespace {

using test::ScopedWorkDir;
using test::TestServer;

// The members are made in this order and destroyed in reverse: the working directory exists before
// the server and outlives it, and st can only be bound once ts is there. Each test thus starts
// with no ban file from another.
struct Moderation : ::testing::Test {
  ScopedWorkDir dir;
  TestServer ts;
  State& st = ts.st;
  void SetUp() override {
    st.live.ForumsList = {"Main Forum", "Lounge"};
    st.live.LoginFieldsList = {"UserName", "Town"};
    InitializeServer(st);
    // Bob and Cid share an address, so a test can tell an action on a name, which must leave Cid
    // alone, from one on an address, which must reach both.
    Visitor(1, "Ann", "127.0.0.5");
    Visitor(2, "Bob", "127.0.0.6");
    Visitor(3, "Cid", "127.0.0.6");
  }
  // The ids are eight characters long for slots 1 to 9. CurrentVisitors is raised by hand to match
  // the occupied slots, because the log-off test checks that the count goes down with them.
  void Visitor(int slot, const std::string& name, const std::string& address) {
    ts.Seat(slot, "ID00000" + std::to_string(slot), "PB00000" + std::to_string(slot), name);
    st.UserTable.SetAddress(slot, address);
    ++st.CurrentVisitors;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (const OnlineVisitor& v : OnlineVisitors(st)) out.push_back(v.name);
    return out;
  }
  std::string BanFile() {
    std::string text;
    ReadFile(kBanFileName, text);
    return text;
  }
};

TEST_F(Moderation, OnlineVisitorsShowWhereEachIsAndHowLongIdle) {
  st.UserTable.at(LoginFieldColumn(1), 2) = "Paris";
  ts.host.Advance(30);
  // Only Bob's last request is moved to the advanced clock, so he has been idle for 0 seconds
  // while Ann, untouched since the start, shows 30.
  st.UserTable.at(kLastRequest, 2) = StoreDateTime(ts.host.now);
  st.UserTable.at(kForum, 3) = "-1";
  const std::vector<OnlineVisitor> v = OnlineVisitors(st);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].name, "Ann");
  EXPECT_EQ(v[0].idleSeconds, 30);
  EXPECT_EQ(v[0].address, "127.0.0.5");
  EXPECT_EQ(v[1].idleSeconds, 0);
  EXPECT_EQ(v[1].loginFields, std::vector<std::string>{"Paris"});
  EXPECT_EQ(v[2].forum, -1) << "on the forum-choice page";
}

TEST_F(Moderation, LogOffFreesTheSlotAsATimeOutDoes) {
  EXPECT_FALSE(LogOffVisitor(st, "Zed"));
  EXPECT_TRUE(LogOffVisitor(st, " bob ")) << "names compare as logins do";
  EXPECT_EQ(Names(), (std::vector<std::string>{"Ann", "Cid"}));
  EXPECT_EQ(st.CurrentVisitors, 2);
  EXPECT_EQ(Bans(st).size(), 0u) << "a log-off refuses nothing";
  EXPECT_EQ(LoginRefused(st, "Bob", "127.0.0.6"), LoginBar::kNone);
}

TEST_F(Moderation, ARemovalRefusesTheNameAndTheAddressUntilItsTime) {
  EXPECT_FALSE(RemoveVisitor(st, "Ann", 0)) << "a removal lasts a minute at least";
  EXPECT_FALSE(RemoveVisitor(st, "Zed", 5));
  // The removal keeps both the name and the address Ann had, and either one alone is enough to
  // refuse a login. The name is compared without regard to case or outer spaces; her UniqueID is
  // remembered as well, for WasRemoved.
  ASSERT_TRUE(RemoveVisitor(st, "Ann", 5));
  EXPECT_EQ(Names(), (std::vector<std::string>{"Bob", "Cid"}));
  EXPECT_TRUE(WasRemoved(st, "ID000001")) << "his next request gets the page that says so";
  EXPECT_FALSE(WasRemoved(st, "ID000002"));
  struct Case {
    const char* name;
    const char* address;
    LoginBar bar;
    const char* why;
  };
  const Case cases[] = {
      {"Ann", "127.0.0.9", LoginBar::kRemoved, "his name from another address"},
      {"ANN ", "127.0.0.9", LoginBar::kRemoved, "his name in another case"},
      {"Dan", "127.0.0.5", LoginBar::kRemoved, "another name from his address"},
      {"Dan", "127.0.0.9", LoginBar::kNone, "another visitor elsewhere"},
  };
  for (const Case& c : cases) EXPECT_EQ(LoginRefused(st, c.name, c.address), c.bar) << c.why;
  EXPECT_FALSE(AddressBanned(st, "127.0.0.5")) << "a removal refuses logins, not every request";
  // The entry holds the end time, not the length: five minutes after the fake clock's 10:00:00 is
  // 100500.
  EXPECT_NE(BanFile().find("Remove=20261220 100500,127.0.0.5,Ann\r\n"), std::string::npos) << BanFile();

  // 4 * 60 + 59 is 299 seconds, one short of the five minutes. The next second reaches the end
  // time exactly, and by then the removal must already be over.
  ts.host.Advance(4 * 60 + 59);
  EXPECT_EQ(LoginRefused(st, "Ann", "127.0.0.9"), LoginBar::kRemoved) << "a second before its time";
  ts.host.Advance(1);
  for (const Case& c : cases) EXPECT_EQ(LoginRefused(st, c.name, c.address), LoginBar::kNone) << c.why << ", later";
  EXPECT_FALSE(WasRemoved(st, "ID000001"));
  EXPECT_TRUE(Bans(st).empty());
}

TEST_F(Moderation, ABanRefusesEveryRequestFromTheAddressForItsHoursOrUntilLifted) {
  EXPECT_FALSE(BanAddress(st, "not an address", 1));
  EXPECT_FALSE(BanAddress(st, "127.0.0.6", -1));
  ASSERT_TRUE(BanAddress(st, "::ffff:127.0.0.6", 2)) << "the IPv4 form the sockets give";
  ASSERT_TRUE(BanAddress(st, "0:0::1", 0)) << "in the form the sockets give it: ::1";
  EXPECT_EQ(Names(), std::vector<std::string>{"Ann"}) << "both visitors of the address are logged off";
  EXPECT_TRUE(AddressBanned(st, "127.0.0.6"));
  EXPECT_TRUE(AddressBanned(st, "::1"));
  EXPECT_FALSE(AddressBanned(st, "127.0.0.5"));
  EXPECT_EQ(LoginRefused(st, "Eve", "127.0.0.6"), LoginBar::kBanned);

  ts.host.Advance(2 * 3600);
  EXPECT_FALSE(AddressBanned(st, "127.0.0.6")) << "two hours later";
  ts.host.Advance(1000 * 3600);
  EXPECT_TRUE(AddressBanned(st, "::1")) << "until lifted";
  const std::vector<BanEntry> bans = Bans(st);
  ASSERT_EQ(bans.size(), 1u);
  EXPECT_TRUE(bans[0].untilLifted);
  // LiftBan takes the entry's own number, not its place in the list, so a number that no entry has
  // must return false and leave the ban standing.
  EXPECT_FALSE(LiftBan(st, bans[0].entry + 100));
  EXPECT_TRUE(LiftBan(st, bans[0].entry));
  EXPECT_FALSE(AddressBanned(st, "::1"));
  EXPECT_EQ(BanFile().find("::1"), std::string::npos) << "the file is written at every change";
}

TEST_F(Moderation, LiftingARemovalAdmitsTheVisitorAgain) {
  ASSERT_TRUE(RemoveVisitor(st, "Ann", 60));
  ASSERT_EQ(Bans(st).size(), 1u);
  EXPECT_TRUE(LiftBan(st, Bans(st)[0].entry));
  EXPECT_EQ(LoginRefused(st, "Ann", "127.0.0.5"), LoginBar::kNone);
  EXPECT_FALSE(WasRemoved(st, "ID000001"));
}

TEST_F(Moderation, TheFileKeepsThemForTheNextServerWhichDropsTheExpired) {
  ASSERT_TRUE(RemoveVisitor(st, "Ann", 10));
  ASSERT_TRUE(BanAddress(st, "127.0.0.6", 1));
  ASSERT_TRUE(BanAddress(st, "10.1.2.3", 0));
  const std::vector<BanEntry> before = Bans(st);

  // A second server in the same working directory shares nothing with the first but the ban file.
  // Its clock is set from the first, then moved on 20 minutes: past the ten-minute removal, but
  // well within the one-hour ban.
  TestServer next;
  next.host.now = ts.host.now;
  next.host.Advance(20 * 60);
  LoadBans(next.st);
  const std::vector<BanEntry> after = Bans(next.st);
  ASSERT_EQ(after.size(), 2u) << "the removal's ten minutes are over";
  EXPECT_EQ(after[0].address, "127.0.0.6");
  // The removal was entry 0 before and has been dropped, so the bans have moved up by one and
  // after[0] is before[1].
  EXPECT_EQ(after[0].until, before[1].until);
  EXPECT_TRUE(after[1].untilLifted);
  EXPECT_TRUE(AddressBanned(next.st, "10.1.2.3"));
  EXPECT_EQ(BanFile().find("\r\nRemove="), std::string::npos) << "the expired entry left the file";

  // Read again (a restart), every entry keeps its number.
  LoadBans(next.st);
  EXPECT_EQ(Bans(next.st)[1].entry, after[1].entry);
}

// Palaverix.BAN cannot be written (a directory with something in it
// stands in its place, so the rename over it fails): each change holds in
// memory, says why it is not on disk, survives a restart, and the first
// write that succeeds carries them all.
TEST_F(Moderation, ChangesNotWrittenHoldAndTheNextWriteCarriesThem) {
  ASSERT_TRUE(BanAddress(st, "10.1.2.3", 0));
  ASSERT_TRUE(st.Banned.unsaved.empty());
  // The directory needs something inside, because the ban file is replaced by a rename and a file
  // cannot be renamed over a directory. The two renames below move the good file aside and put the
  // directory under its name.
  ASSERT_TRUE(MakeDirectories(std::string(kBanFileName) + ".blocked/inside").ok());
  ASSERT_EQ(::rename((dir.dir() + "/" + kBanFileName).c_str(), (dir.dir() + "/kept.BAN").c_str()), 0);
  ASSERT_EQ(::rename((dir.dir() + "/" + kBanFileName + ".blocked").c_str(), (dir.dir() + "/" + kBanFileName).c_str()),
            0);

  ASSERT_TRUE(BanAddress(st, "127.0.0.6", 0));
  EXPECT_FALSE(st.Banned.unsaved.empty()) << "told why";
  EXPECT_TRUE(AddressBanned(st, "127.0.0.6")) << "it holds in memory";
  ASSERT_TRUE(RemoveVisitor(st, "Ann", 10));
  ASSERT_TRUE(LiftBan(st, Bans(st)[0].entry));
  EXPECT_FALSE(st.Banned.unsaved.empty());

  LoadBans(st);  // a restart reads no file older than memory
  EXPECT_FALSE(AddressBanned(st, "10.1.2.3")) << "the lift holds";
  EXPECT_TRUE(AddressBanned(st, "127.0.0.6"));
  EXPECT_EQ(LoginRefused(st, "Ann", "127.0.0.99"), LoginBar::kRemoved);

  // A failed retry must keep the reason in unsaved, since that is also what marks memory as newer
  // than the file. Only the successful write further down may empty it.
  RetryBanFile(st);  // the sweep, while it still cannot be written
  EXPECT_FALSE(st.Banned.unsaved.empty());
  std::filesystem::remove_all(dir.dir() + "/" + kBanFileName);
  RetryBanFile(st);  // the sweep, once it can
  EXPECT_TRUE(st.Banned.unsaved.empty());
  const std::string file = BanFile();
  EXPECT_EQ(file.find("10.1.2.3"), std::string::npos);
  EXPECT_NE(file.find("Ban=UntilLifted,127.0.0.6\r\n"), std::string::npos);
  // The search starts at the comma after the end time, so the check does not depend on the clock.
  EXPECT_NE(file.find(",127.0.0.5,Ann\r\n"), std::string::npos);
}

}  // namespace
}  // namespace pvx
