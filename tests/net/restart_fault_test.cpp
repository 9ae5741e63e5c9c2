// The restart while events run in its wait for the listener to close: a
// timer tick there re-opens the listener (the statistics update listens
// again on a closed listener), and a second "Restart Server" there runs a
// whole restart of its own. Either way the first restart must still end,
// with the listener listening and the tables rebuilt.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "chat/sweep.h"
#include "chat/start_up.h"
#include "stats/statistics.h"
#include "support/fakes.h"

namespace pvx::test {
namespace {

// Yields a restart may take before it counts as stuck; the wait itself
// needs one.
constexpr int kStuckAfter = 1000;

struct Case {
  const char* name;
  const char* why;
  std::function<void(TestServer&)> duringWait;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RestartWait : public ::testing::TestWithParam<Case> {};

TEST_P(RestartWait, RestartEndsWithTheListenerListening) {
  TestServer ts;
  const Case& c = GetParam();
  int yields = 0;
  bool stuck = false;
  bool ran = false;
  ts.host.onLetEventsRun = [&] {
    ++yields;
    if (!ran) {
      ran = true;
      c.duringWait(ts);
    }
    if (yields > kStuckAfter && !stuck) {
      // Let the loop end so that the test can report it.
      stuck = true;
      ts.sockets.elements.at(0).state = kClosed;
    }
  };
  const uint64_t before = ts.st.Generation;
  RestartServer(ts.st);
  ts.host.onLetEventsRun = nullptr;

  EXPECT_FALSE(stuck) << c.why << ": the restart was still waiting after " << yields << " yields";
  EXPECT_EQ(ts.sockets.State(0), kListening) << c.why;
  EXPECT_GT(ts.st.Generation, before) << c.why;
}

INSTANTIATE_TEST_SUITE_P(
    EventsInTheWait, RestartWait,
    ::testing::Values(
        Case{"TimerTick", "the 5-second sweep falls into the wait and its statistics update listens again",
             [](TestServer& ts) { IndexCountTimer(ts.st); }},
        Case{"StatisticsUpdate", "the statistics update alone, as the sweep calls it",
             [](TestServer& ts) { UpdateStatistics(ts.st); }},
        Case{"SecondRestart", "the operator chooses Restart Server twice in a row",
             [](TestServer& ts) { RestartServer(ts.st); }}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pvx::test
