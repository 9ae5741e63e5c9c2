// The console's door: an address's share, the places kept for the
// operator, who waits, and the cut of slow requests while others wait.
#include "qt/console_door.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace pvx {
namespace {

using Id = ConsoleDoor::Id;

bool Has(const std::vector<Id>& ids, Id id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// What became of a connection as it came.
enum class Fate { kRead, kWait, kClosed };

Fate Arrive(ConsoleDoor& door, Id id, const std::string& address, DoorPeer peer, uint32_t now = 0) {
  ConsoleDoor::Moves moves;
  door.Arrive(id, address, peer, now, moves);
  if (Has(moves.close, id)) return Fate::kClosed;
  return Has(moves.read, id) ? Fate::kRead : Fate::kWait;
}

std::string Attacker(int n) { return "198.51.100." + std::to_string(n); }

TEST(ConsoleDoor, EachAddressHasItsShareAndTheOperatorHisKeptPlaces) {
  struct Case {
    std::string address;
    DoorPeer peer;
    Fate fate;
    const char* why;
  };
  const Case cases[] = {
      {Attacker(1), DoorPeer::kAny, Fate::kRead, "places for anyone"},
      {Attacker(1), DoorPeer::kAny, Fate::kRead, "an address's share is two"},
      {Attacker(1), DoorPeer::kAny, Fate::kWait, "past its share it waits"},
      {Attacker(1), DoorPeer::kAny, Fate::kWait, "two of an address may wait"},
      {Attacker(1), DoorPeer::kAny, Fate::kClosed, "and no more"},
      {Attacker(2), DoorPeer::kAny, Fate::kRead, ""},
      {Attacker(2), DoorPeer::kAny, Fate::kRead, ""},
      {Attacker(3), DoorPeer::kAny, Fate::kRead, ""},
      {Attacker(3), DoorPeer::kAny, Fate::kRead, "six places for anyone"},
      {Attacker(4), DoorPeer::kAny, Fate::kWait, "the two kept are not for anyone"},
      {"127.0.0.1", DoorPeer::kLoopback, Fate::kRead, "the loopback takes a kept place"},
      {"10.0.0.5", DoorPeer::kProxy, Fate::kRead, "so does the operator's proxy"},
      {"127.0.0.1", DoorPeer::kLoopback, Fate::kWait, "every place taken"},
      {"10.0.0.5", DoorPeer::kProxy, Fate::kWait, ""},
      {"10.0.0.5", DoorPeer::kProxy, Fate::kWait, "a proxy has no share"},
      {"10.0.0.5", DoorPeer::kProxy, Fate::kWait, ""},
      {Attacker(5), DoorPeer::kAny, Fate::kWait, "the eighth to wait"},
      {Attacker(6), DoorPeer::kAny, Fate::kWait, "in place of the proxy's oldest waiting: it holds most"},
  };
  ConsoleDoor door;
  Id id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(id) + " " + c.address + ": " + c.why);
    EXPECT_EQ(Arrive(door, id, c.address, c.peer), c.fate);
    ++id;
  }
  EXPECT_EQ(door.Count(), 16u);
}

TEST(ConsoleDoor, WhileOthersWaitASlowRequestIsCutAndItsPlaceGoesToTheFewest) {
  ConsoleDoor door;
  ConsoleDoor::Moves moves;
  // Six places for anyone: three addresses of two, idle; one is whole.
  Id id = 1;
  for (int a = 1; a <= 3; ++a) {
    ASSERT_EQ(Arrive(door, id++, Attacker(a), DoorPeer::kAny, 0), Fate::kRead);
    ASSERT_EQ(Arrive(door, id++, Attacker(a), DoorPeer::kAny, 0), Fate::kRead);
  }
  door.Whole(1);
  // Nobody waits: an idle connection is left to the 10-second cut.
  door.Cut(5000, moves);
  EXPECT_TRUE(moves.close.empty());
  // Now four addresses' two wait, and one of a fifth: the wait is full.
  for (int a = 4; a <= 7; ++a) {
    ASSERT_EQ(Arrive(door, id++, Attacker(a), DoorPeer::kAny, 5000), Fate::kWait);
    ASSERT_EQ(Arrive(door, id++, Attacker(a), DoorPeer::kAny, 5000), Fate::kWait);
  }
  // The operator from an address of his own: the address with the most
  // waiting gives its oldest up to him, and so for two more newcomers.
  const Id op = id++;
  moves = {};
  door.Arrive(op, "203.0.113.9", DoorPeer::kAny, 5100, moves);
  EXPECT_TRUE(moves.read.empty());
  EXPECT_EQ(moves.close, std::vector<Id>{7}) << "the oldest of the first address that holds two waiting";
  EXPECT_EQ(Arrive(door, id++, Attacker(8), DoorPeer::kAny, 5100), Fate::kWait);
  EXPECT_EQ(Arrive(door, id++, Attacker(9), DoorPeer::kAny, 5100), Fate::kWait);
  EXPECT_EQ(Arrive(door, id++, Attacker(10), DoorPeer::kAny, 5100), Fate::kWait);
  // Now each waits with one: a newcomer has no more claim than they.
  EXPECT_EQ(Arrive(door, id++, Attacker(11), DoorPeer::kAny, 5100), Fate::kClosed);

  // The idle ones are cut (not the whole one), their places given to the
  // first five waiting, the operator among them.
  moves = {};
  door.Cut(5200, moves);
  EXPECT_EQ(moves.close, (std::vector<Id>{2, 3, 4, 5, 6}));
  EXPECT_EQ(moves.read.size(), 5u);
  EXPECT_TRUE(Has(moves.read, op));
  EXPECT_TRUE(door.Reading(op));
  // Those read now have their two seconds; the operator's request comes whole.
  moves = {};
  door.Cut(5200 + kConsoleWholeMs - 1, moves);
  EXPECT_TRUE(moves.close.empty());
  door.Whole(op);
  moves = {};
  door.Cut(5200 + kConsoleWholeMs, moves);
  EXPECT_EQ(moves.close.size(), 4u);
  EXPECT_FALSE(Has(moves.close, op));
  EXPECT_EQ(moves.read, (std::vector<Id>{16, 17, 18}));
  EXPECT_FALSE(door.AnyWaiting());

  // A place freed by a connection that ends goes to one waiting.
  moves = {};
  const size_t before = door.Count();
  door.Leave(1, 9000, moves);
  EXPECT_EQ(door.Count(), before - 1);
  door.Leave(1, 9000, moves);  // once only
  EXPECT_EQ(door.Count(), before - 1);
}

}  // namespace
}  // namespace pvx
