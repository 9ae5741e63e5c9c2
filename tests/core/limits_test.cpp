// The limits as the settings give them, and the visitors per address.
#include "core/limits.h"

#include <gtest/gtest.h>

#include <climits>

#include "chat/state.h"
#include "support/fakes.h"

namespace pvx {
namespace {

// The second argument is the default, 50 in these rows, and it comes back for absent or blank
// text. Text without a number is different: it reads as 0 and so lifts the limit instead of
// falling back to 50.
TEST(LimitValue, Table) {
  struct Case {
    const char* text;
    int value;
    const char* why;
  } cases[] = {
      {"", 50, "absent: the default"},
      {"  ", 50, "blank: the default"},
      {"7", 7, "a number"},
      {" 12 ", 12, "spaces around it"},
      {"2.5", 2, "rounded, halves to even"},
      {"0", INT_MAX, "0 turns the limit off"},
      {"-3", INT_MAX, "so does a negative number"},
      {"none", INT_MAX, "and text without a number, which reads as 0"},
      {"99999999999", INT_MAX, "no overflow"},
  };
  for (const Case& c : cases) EXPECT_EQ(LimitValue(c.text, 50), c.value) << c.why;
}

// The three texts have different values for "off": INT_MAX for the two counts, but 0 ms for the
// gap. The gap is given in seconds and comes out in milliseconds, so "0.5" gives 500, and "99999"
// is cut to one hour, 3600000.
TEST(PostRules, SettingsKeys) {
  struct Case {
    const char* perMinute;
    const char* gap;
    const char* links;
    int wantPerMinute;
    uint32_t wantGapMs;
    int wantLinks;
    const char* reason;
  } cases[] = {
      {"", "", "", 20, 1000, 3, "absent keys: the defaults"},
      {" 5 ", "2", "1", 5, 2000, 1, "numbers, spaces round them"},
      {"0", "0", "0", INT_MAX, 0, INT_MAX, "0 turns each off"},
      {"-3", "-1", "-1", INT_MAX, 0, INT_MAX, "below 0 as well"},
      {"30", "0.5", "10", 30, 500, 10, "the gap may be a fraction of a second"},
      {"30", "99999", "10", 30, 3600000, 10, "the gap is at most an hour"},
  };
  for (const Case& c : cases) {
    test::TestServer ts;
    ts.st.live.MaxMessagesPerMinute = c.perMinute;
    ts.st.live.MinSecondsBetweenMessages = c.gap;
    ts.st.live.MaxLinksPerMessage = c.links;
    EXPECT_EQ(MaxMessagesPerMinute(ts.st), c.wantPerMinute) << c.reason;
    EXPECT_EQ(MinMsBetweenMessages(ts.st), c.wantGapMs) << c.reason;
    EXPECT_EQ(MaxLinksPerMessage(ts.st), c.wantLinks) << c.reason;
  }
}

TEST(UserTableAddresses, CountVisitorsPerAddressUntilTheirSlotsAreFreed) {
  Visitors table;
  table.Size(7, 10);
  table.SetAddress(1, "10.0.0.1");
  table.SetAddress(2, "10.0.0.1");
  table.SetAddress(3, "10.0.0.2");
  EXPECT_EQ(table.VisitorsFrom("10.0.0.1"), 2);
  table.Free(1);
  EXPECT_EQ(table.VisitorsFrom("10.0.0.1"), 1);
  EXPECT_EQ(table.Address(1), "");
  table.SetAddress(2, "10.0.0.2");  // a slot taken anew
  EXPECT_EQ(table.VisitorsFrom("10.0.0.1"), 0);
  EXPECT_EQ(table.VisitorsFrom("10.0.0.2"), 2);
  // The sizes are the same as before, so forgetting the addresses must not depend on the table
  // changing size.
  table.Size(7, 10);
  EXPECT_EQ(table.VisitorsFrom("10.0.0.2"), 0) << "sizing the table anew forgets them all";
}

}  // namespace
}  // namespace pvx
