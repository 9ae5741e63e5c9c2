// The user table's speed-ups answer as the plain table would.
#include "core/visitors.h"

#include <gtest/gtest.h>

#include <string>

namespace pvx {
namespace {

constexpr int kFields = 7;
// Slots are numbered from 1, and slot kSlots itself can be seated: the case below that puts a
// visitor at 10 relies on it.
constexpr int kSlots = 10;

Visitors Table() {
  Visitors v;
  v.Size(kFields, kSlots);
  return v;
}

// Writes straight into the table's cells, with no call that says an id has moved, so the lookups
// under test must notice such writes by themselves. An empty publicId leaves the slot's public
// identifier as it was; it does not clear it.
void Seat(Visitors& v, int slot, const std::string& uniqueId, const std::string& publicId = "") {
  v.at(kUniqueId, slot) = uniqueId;
  if (!publicId.empty()) v.PublicId(slot) = publicId;
}

// The first lookup gives the table the chance to remember where an id sits; the second, after the
// move, must not trust that memory unchecked.
TEST(VisitorsFind, AnswersAsAWalkOverTheSlotsWould) {
  struct Case {
    const char* reason;
    int seatAt;      // where "UniqAAAA" sits first (0: nowhere)
    int moveTo;      // where it sits after the first lookup (0: freed, -1: stays)
    int upTo;        // the bound of the second lookup
    int expected;
  } cases[] = {
      {"found again where it was", 5, -1, kSlots, 5},
      {"freed meanwhile: nowhere", 5, 0, kSlots, -1},
      {"seated elsewhere meanwhile: there", 5, 3, kSlots, 3},
      {"seated higher meanwhile: there", 3, 8, kSlots, 8},
      {"above the bound it is not looked for", 5, -1, 4, -1},
      {"a bound past the table is the table's end", 10, -1, 99, 10},
      {"never seated", 0, -1, kSlots, -1},
  };
  // Traced for "seated elsewhere": the id goes in slot 5 and is found there, slot 5 is freed, the
  // id goes in slot 3, and the second lookup must give 3, not the remembered 5.
  for (const Case& c : cases) {
    Visitors v = Table();
    Seat(v, 1, "UniqBBBB");
    if (c.seatAt) Seat(v, c.seatAt, "UniqAAAA");
    EXPECT_EQ(v.Find("UniqAAAA", kSlots), c.seatAt ? c.seatAt : -1) << c.reason;
    // The old slot is freed before the new one is filled, so the id never stands in two slots. A
    // moveTo of 0 stops after the free, and -1 does neither.
    if (c.moveTo >= 0 && c.seatAt) v.Free(c.seatAt);
    if (c.moveTo > 0) Seat(v, c.moveTo, "UniqAAAA");
    EXPECT_EQ(v.Find("UniqAAAA", c.upTo), c.expected) << c.reason;
    // Slot 1 lies below every bound used here, the lowest being 4, so this answer is the same in
    // each case.
    EXPECT_EQ(v.Find("UniqBBBB", c.upTo), 1) << c.reason << ": the other visitor stays where he is";
  }
}

TEST(VisitorsFind, NoVisitorHasTheEmptyUniqueId) {
  Visitors v = Table();
  EXPECT_EQ(v.Find("", kSlots), -1) << "free slots hold the empty text, and are no visitor's";
  // A table never sized has no slots at all, whatever bound the caller passes.
  Visitors unsized;
  EXPECT_EQ(unsized.Find("UniqAAAA", kSlots), -1);
}

// The new size equals the old one, so a table that cleared its memory only on a change of shape
// would fail here. The id then returns in slot 2, not 4, to show that the old place is not
// answered.
TEST(VisitorsFind, SizingAnewForgetsWhereVisitorsWere) {
  Visitors v = Table();
  Seat(v, 4, "UniqAAAA");
  ASSERT_EQ(v.Find("UniqAAAA", kSlots), 4);
  v.Size(kFields, kSlots);
  EXPECT_EQ(v.Find("UniqAAAA", kSlots), -1);
  Seat(v, 2, "UniqAAAA");
  EXPECT_EQ(v.Find("UniqAAAA", kSlots), 2);
}

// One question covers both kinds of id, so a new id of either kind can be checked against all that
// are taken.
TEST(VisitorsInUse, UniqueIdsAndPublicIdentifiersBothCount) {
  Visitors v = Table();
  Seat(v, 3, "UniqAAAA", "PubAAAAA");
  EXPECT_TRUE(v.InUse("UniqAAAA"));
  EXPECT_TRUE(v.InUse("PubAAAAA"));
  EXPECT_FALSE(v.InUse("UniqCCCC"));
  v.Free(3);
  EXPECT_FALSE(v.InUse("UniqAAAA")) << "a freed slot holds neither";
  EXPECT_FALSE(v.InUse("PubAAAAA"));
}

// Seating slot 2 after slot 6 must not lower the answer, and a bound of 4 cuts the 6 to 4.
TEST(VisitorsLastVisitorSlot, FollowsTheHighestSlotGivenAPublicIdentifier) {
  Visitors v = Table();
  EXPECT_EQ(v.LastVisitorSlot(kSlots), 0) << "nobody yet";
  Seat(v, 6, "UniqAAAA", "PubAAAAA");
  Seat(v, 2, "UniqBBBB", "PubBBBBB");
  EXPECT_EQ(v.LastVisitorSlot(kSlots), 6);
  EXPECT_EQ(v.LastVisitorSlot(4), 4) << "never past the bound asked for";
  v.Free(6);
  // After the free both 6 and 2 would be right: callers may rely only on no seated slot being left
  // out.
  EXPECT_GE(v.LastVisitorSlot(kSlots), 2) << "a walk may look further than it needs, never less";
  v.Size(kFields, kSlots);
  EXPECT_EQ(v.LastVisitorSlot(kSlots), 0) << "sized anew";
}

TEST(VisitorsShownName, AnsweredOnlyForTheNameItWasMadeFor) {
  struct Case {
    const char* reason;
    std::string name, option, cell;
  } cases[] = {
      {"a plain name: both forms are the name", "Ann", "Ann", "Ann"},
      {"a long name, cut and filtered", "Bartholomew the Magnificent", "Bartholomew the Magn", "Bartholomew the Magn"},
      {"a name shown in two ways", "a+b", "a+b", "a b"},
  };
  for (const Case& c : cases) {
    Visitors v = Table();
    const std::string& name = c.name;
    EXPECT_FALSE(v.ShownNameOf(2, name)) << c.reason << ": nothing remembered yet";
    v.RememberShownName(2, name, c.option, c.cell);
    const auto shown = v.ShownNameOf(2, name);
    ASSERT_TRUE(shown) << c.reason;
    EXPECT_EQ(shown->option, c.option) << c.reason;
    EXPECT_EQ(shown->cell, c.cell) << c.reason;
    EXPECT_FALSE(v.ShownNameOf(2, name + "x")) << c.reason << ": another name";
    EXPECT_FALSE(v.ShownNameOf(3, name)) << c.reason << ": another slot";
    v.Free(2);
    EXPECT_FALSE(v.ShownNameOf(2, name)) << c.reason << ": the slot was freed";
    // Remembered again first, since the free has already emptied the slot and the check after Size
    // would otherwise prove nothing.
    v.RememberShownName(2, name, c.option, c.cell);
    v.Size(kFields, kSlots);
    EXPECT_FALSE(v.ShownNameOf(2, name)) << c.reason << ": sized anew";
  }
}

// The logins waiting to enter a forum, counted in all and by network, the
// oldest of each network first, through entries, frees, a changed address,
// a slot taken again and a table sized anew.
TEST(VisitorsWaiting, CountedByNetworkOldestFirst) {
  Visitors v = Table();
  // Slots 1 to 3 fall in one network and 4 and 5 in the other. They are marked in slot order, so 1
  // and 4 are the oldest of their networks.
  for (int slot = 1; slot <= 5; ++slot) {
    v.SetAddress(slot, slot <= 3 ? "10.0.1." + std::to_string(slot) : "10.0.2." + std::to_string(slot));
    v.SetWaiting(slot, true);
  }
  EXPECT_EQ(v.Waiting(), 5);
  // No slot has the address ending in 77: a network is told by the first three numbers, so any
  // address of it gives the same count.
  EXPECT_EQ(v.WaitingFromNetwork("10.0.1.77"), 3);
  EXPECT_EQ(v.MostWaitingNetwork(), (std::pair<std::string, int>{"10.0.1.0/24", 3}));
  EXPECT_EQ(v.OldestWaitingOf("10.0.1.0/24"), 1);

  v.SetWaiting(1, false);  // entered a forum
  v.SetWaiting(1, false);  // once only
  EXPECT_EQ(v.OldestWaitingOf("10.0.1.0/24"), 2);
  v.Free(2);
  EXPECT_EQ(v.OldestWaitingOf("10.0.1.0/24"), 3);
  v.SetAddress(2, "10.0.1.9");  // taken again: the newest
  v.SetWaiting(2, true);
  // A waiting slot takes its mark along when its address changes: the second network's order
  // becomes 4, 5, 3.
  v.SetAddress(3, "10.0.2.3");  // moved to the other network, as its newest
  EXPECT_EQ(v.OldestWaitingOf("10.0.1.0/24"), 2);
  EXPECT_EQ(v.WaitingFromNetwork("10.0.1.1"), 1);
  EXPECT_EQ(v.WaitingFromNetwork("10.0.2.1"), 3);
  EXPECT_EQ(v.OldestWaitingOf("10.0.2.0/24"), 4);
  // Five at first, less slot 1, less slot 2, plus slot 2 again: 4. Had the repeated clearing of
  // slot 1 counted, this would be 3.
  EXPECT_EQ(v.Waiting(), 4);
  for (int slot : {4, 5, 3}) v.SetWaiting(slot, false);
  // 0 is the answer for a network with nobody waiting; it is no slot.
  EXPECT_EQ(v.OldestWaitingOf("10.0.2.0/24"), 0);
  EXPECT_EQ(v.MostWaitingNetwork(), (std::pair<std::string, int>{"10.0.1.0/24", 1}));

  // Many marks of one network come and go: the count stays right.
  for (int round = 0; round < 500; ++round) {
    v.SetWaiting(7, true);
    v.SetWaiting(7, false);
  }
  EXPECT_EQ(v.Waiting(), 1);
  EXPECT_EQ(v.OldestWaitingOf("10.0.1.0/24"), 2);
  v.Size(kFields, kSlots);
  EXPECT_EQ(v.Waiting(), 0);
  EXPECT_EQ(v.MostWaitingNetwork().second, 0);
  EXPECT_FALSE(v.IsWaiting(2));
}

}  // namespace
}  // namespace pvx
