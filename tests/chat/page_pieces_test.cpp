// The chat page in shared pieces against the page built whole: random
// forums, visitors, ignore boxes, private messages, time moving on, the
// shared parts forgotten, and tables changing while a page lets events run.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "chat/chat_page.h"
#include "chat/message_window.h"
#include "chat/messages.h"
#include "base/datetime.h"
#include "core/socket_layer.h"
#include "support/fakes.h"

namespace pvx {
namespace {

using test::TestServer;

constexpr int kForums = 3;
constexpr int kSlots = 40;  // user slots the scenarios use
constexpr int kSteps = 150;  // pages per seed
constexpr int kSeeds = 40;

// One random scenario, driven alike on two servers: every random choice is
// drawn once and done to both.
struct Scenario {
  std::mt19937 rng;
  explicit Scenario(unsigned seed) : rng(seed) {}
  int Pick(int n) { return int(rng() % unsigned(n)); }
  bool Chance(int percent) { return Pick(100) < percent; }

  std::string Name() {
    static const char* const kNames[] = {"Ann", "Ben+Bo", "A very long name indeed, past twenty", "x<b>y</b>",
                                         "Caro", "Dee&amp;Dum", "   spaced   ", "Quentin Longername-Smith"};
    return kNames[Pick(int(std::size(kNames)))];
  }
};

std::string PublicIdOf(int slot) { return "Pub" + std::to_string(10000 + slot); }

void SetUpForums(TestServer& ts) {
  State& st = ts.st;
  st.live.ForumsList = {"Main Forum", "Lounge", "Quiet"};
  for (int f = 0; f <= kForums; ++f) st.ForumMax[size_t(f)] = 15;
  st.IdleLimit = 30;
  // One optional login field, when the table has its column.
  if (st.UserTable.Fields() > LoginFieldColumn(1)) {
    st.LastLoginField = 1;
    if (st.LoginFieldNames.size() < 2) st.LoginFieldNames.resize(2);
    st.LoginFieldNames[1] = "Town";
  }
}

void SeatVisitor(TestServer& ts, int slot, const std::string& name, int forum, int idle) {
  State& st = ts.st;
  const DateTime now = ts.host.now;
  st.UserTable.at(kUniqueId, slot) = "Uniq" + std::to_string(1000 + slot);
  st.UserTable.PublicId(slot) = PublicIdOf(slot);
  st.UserTable.at(kUserName, slot) = name;
  st.UserTable.at(kLastRequest, slot) = StoreDateTime(FromCivilSeconds(CivilSeconds(now) - idle));
  st.UserTable.at(kLoginTime, slot) = StoreDateTime(FromCivilSeconds(CivilSeconds(now) - idle - 100));
  st.UserTable.at(kForum, slot) = std::to_string(forum);
  st.UserTable.at(kLastSeen, slot) = "0";
  if (st.UserTable.Holds(LoginFieldColumn(1), slot)) st.UserTable.at(LoginFieldColumn(1), slot) = slot % 2 ? "Here" : "";
}

// A random change to the tables, the same on every server given.
void Change(Scenario& sc, const std::vector<TestServer*>& servers) {
  const int what = sc.Pick(10);
  const int slot = 1 + sc.Pick(kSlots);
  const int forum = sc.Pick(kForums);
  const std::string name = sc.Name();
  const int idle = sc.Chance(10) ? 40 : sc.Pick(20);
  const int to = 1 + sc.Pick(kSlots);
  const int advance = sc.Pick(3);
  for (TestServer* ts : servers) {
    State& st = ts->st;
    switch (what) {
      case 0:
      case 1:
        SeatVisitor(*ts, slot, name, forum, idle);
        break;
      case 2: {
        // A message to everyone, to one visitor, or the operator's.
        const int kind = slot % 3;
        const std::string codes = kind == 0 ? "" : kind == 1 ? "Q" + PublicIdOf(to) : "ADMIN";
        const int sender = st.UserTable.at(kUniqueId, slot).empty() ? 0 : slot;
        AddForumMessage(st, 0, forum, sender ? st.UserTable.at(kUserName, slot) : "Operator",
                        "said " + name + " to " + std::to_string(to), codes, sender);
        break;
      }
      case 3:
        ts->host.now = FromCivilSeconds(CivilSeconds(ts->host.now) + advance);
        break;
      case 4:
        st.UserTable.at(kForum, slot) = std::to_string(forum);
        break;
      case 5:
        if (!st.UserTable.at(kUniqueId, slot).empty()) st.UserTable.Free(slot);
        break;
      case 6:
        st.live.ShowAllMessages = advance == 0 ? CheckState::kChecked : CheckState::kUnchecked;
        st.live.VirtualPrivateRooms = advance == 2 ? CheckState::kUnchecked : CheckState::kChecked;
        break;
      case 7:
        // The shared parts forgotten, as at a restart.
        st.PageParts.Clear();
        break;
      case 8:
        st.UserTable.at(kLastRequest, slot) = StoreDateTime(ts->host.now);
        break;
      default:
        st.UserTable.at(kUserName, slot) = name;
        break;
    }
  }
}

// A request body: nothing ticked, some boxes ticked, or "XX" in the text.
std::string Body(Scenario& sc, const std::string& uniqueId) {
  std::string body = "UniqueID=" + uniqueId + "&Message=";
  const int kind = sc.Pick(4);
  if (kind == 1) body += "hi XX" + PublicIdOf(1 + sc.Pick(kSlots)) + " there";
  body += "&PRIVATELIST=";
  if (kind >= 2) {
    const int ticks = kind == 2 ? 1 + sc.Pick(3) : 20;
    for (int k = 0; k < ticks; ++k) body += "&XX" + PublicIdOf(1 + sc.Pick(kSlots)) + "=YES";
  }
  return body;
}

std::string FastPage(State& st, int forum, int slot, const std::string& body) {
  const Pieces window = MessageWindowPieces(st, forum, slot, body);
  return Joined(ChatPagePieces(st, forum, slot, window));
}

std::string WholePage(State& st, int forum, int slot, const std::string& body) {
  const std::string window = AssembleMessageWindow(st, forum, slot, body);
  return Assmblefullpage(st, forum, slot, window);
}

// Every slot's identifier, name and forum: what a page's time-outs change.
std::string Visitors(const State& st) {
  std::string all;
  for (int i = 1; i <= kSlots; ++i) {
    all += st.UserTable.at(kUniqueId, i) + "|" + st.UserTable.at(kForum, i) + "|" + st.UserTable.at(kLastSeen, i) + ";";
  }
  return all;
}

TEST(PagePieces, RandomForumsGiveTheWholePageByteForByte) {
  int compared = 0, sharedHits = 0;
  for (unsigned seed = 1; seed <= kSeeds; ++seed) {
    TestServer whole, fast;
    SetUpForums(whole);
    SetUpForums(fast);
    Scenario sc(seed);
    for (int i = 0; i < 20; ++i) Change(sc, {&whole, &fast});
    for (int step = 0; step < kSteps; ++step) {
      const int changes = sc.Chance(50) ? 0 : 1 + sc.Pick(2);
      for (int c = 0; c < changes; ++c) Change(sc, {&whole, &fast});
      const int slot = 1 + sc.Pick(kSlots);
      const int forum = sc.Pick(kForums);
      const std::string body = Body(sc, whole.st.UserTable.at(kUniqueId, slot));
      const bool known = fast.st.PageParts.MatchingList(fast.st, forum) != nullptr;
      const std::string expected = WholePage(whole.st, forum, slot, body);
      const std::string got = FastPage(fast.st, forum, slot, body);
      ASSERT_EQ(got, expected) << "seed " << seed << " step " << step << " slot " << slot << " forum " << forum;
      ASSERT_EQ(fast.st.ForumStatus[size_t(forum)][kRecipientList], whole.st.ForumStatus[size_t(forum)][kRecipientList])
          << "seed " << seed << " step " << step;
      ASSERT_EQ(Visitors(fast.st), Visitors(whole.st)) << "seed " << seed << " step " << step;
      ASSERT_EQ(fast.st.CurrentVisitors, whole.st.CurrentVisitors) << "seed " << seed << " step " << step;
      ASSERT_EQ(fast.st.DebugStatus, whole.st.DebugStatus) << "seed " << seed << " step " << step;
      ++compared;
      sharedHits += known;
    }
  }
  // The scenarios do reach the shared parts, not only the builds.
  EXPECT_GT(sharedHits, compared / 5);
}

// While a shared table is built the tables may change at each yield: the
// page then built is the build's, but what the pages after it get must be
// the table of the tables as they are then. Each change comes at a late
// yield and touches a slot whose cell is built already.
TEST(PagePieces, ChangesWhileATableIsBuiltAreNotShared) {
  struct Case {
    const char* reason;
    std::function<void(State&, const DateTime&)> change;
  } cases[] = {
      {"a listed visitor's last request", [](State& st, const DateTime& now) {
         st.UserTable.at(kLastRequest, 3) = StoreDateTime(FromCivilSeconds(CivilSeconds(now) - 7));
       }},
      {"a listed visitor's name", [](State& st, const DateTime&) { st.UserTable.at(kUserName, 3) = "Renamed"; }},
      {"a visitor joining the forum", [](State& st, const DateTime&) { st.UserTable.at(kForum, 2) = "0"; }},
      {"a listed visitor leaving", [](State& st, const DateTime&) { st.UserTable.Free(3); }},
  };
  for (const Case& c : cases) {
    TestServer ts;
    SetUpForums(ts);
    for (int slot = 1; slot <= 6; ++slot) SeatVisitor(ts, slot, "V" + std::to_string(slot), slot == 2 ? 1 : 0, slot);
    int yields = 0;
    ts.host.onLetEventsRun = [&] {
      if (++yields == 4) c.change(ts.st, ts.host.now);
    };
    const std::string body = "UniqueID=Uniq1001&Message=&PRIVATELIST=";
    FastPage(ts.st, 0, 1, body);
    ASSERT_GE(yields, 4) << c.reason;
    ts.host.onLetEventsRun = nullptr;
    const std::string lastSeen = ts.st.UserTable.at(kLastSeen, 1);
    const std::string got = FastPage(ts.st, 0, 1, body);
    ts.st.UserTable.at(kLastSeen, 1) = lastSeen;
    EXPECT_EQ(got, WholePage(ts.st, 0, 1, body)) << c.reason;
  }
}

}  // namespace
}  // namespace pvx
