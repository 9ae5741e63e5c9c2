// The removals and bans in force: what has expired is dropped. The file's
// form is tests/base/ban_format_test.cpp's.
#include "core/ban_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/datetime.h"

namespace pvx {
namespace {

int64_t At(int hour, int minute) { return CivilSeconds({2026, 12, 21, hour, minute, 0}); }

TEST(BanFile, ExpiredEntriesAreDropped) {
  BanList list;
  list.Add({0, true, "Ann", "127.0.0.5", At(1, 0)});
  list.Add({0, false, "", "127.0.0.6", 0});
  list.Add({0, false, "", "127.0.0.7", At(2, 0)});
  list.removedIds["ID000001"] = {At(1, 0), 1};
  EXPECT_FALSE(list.DropExpired(At(0, 59)));
  EXPECT_TRUE(list.DropExpired(At(1, 0)));
  ASSERT_EQ(list.records.size(), 2u);
  EXPECT_EQ(list.records[0].entry, 2);
  EXPECT_EQ(list.records[1].entry, 3);
  EXPECT_TRUE(list.removedIds.empty());
}

}  // namespace
}  // namespace pvx
