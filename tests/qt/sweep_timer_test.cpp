// The sweep's timer on the Qt event loop: its period comes from the
// settings loaded before it starts, and each tick sweeps the state.
#include "qt/sweep_timer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <string>

#include "core/test_timings.h"
#include "support/fakes.h"
#include "support/core_application.h"

namespace pvx {
namespace {

using test::EnsureCoreApplication;

TEST(SweepTimer, TakesItsPeriodFromTheSettingsAtStartAndSweeps) {
  EnsureCoreApplication();
  struct Case {
    const char* setting;  // "TestSweepPeriodMs="
    int periodMs;
    const char* why;
  };
  for (const Case& c : {Case{"", kSweepPeriodMs, "absent: every 5 s"}, Case{"100", 100, "lowered by a test"},
                        Case{"60000", kSweepPeriodMs, "no setting raises it"}}) {
    SCOPED_TRACE(c.why);
    test::TestServer t;
    SweepTimer timer(t.st);
    t.st.live.TestSweepPeriodMs = c.setting;
    timer.Start();
    EXPECT_EQ(timer.PeriodMs(), c.periodMs);
    timer.Stop();
  }

  // A tick runs the sweep, which rebuilds the list of who is where.
  test::TestServer t;
  t.st.live.TestSweepPeriodMs = "100";
  t.st.UserListTable.clear();
  SweepTimer timer(t.st);
  timer.Start();
  QElapsedTimer waited;
  waited.start();
  while (t.st.UserListTable.empty() && waited.elapsed() < 30000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  timer.Stop();
  EXPECT_EQ(t.st.UserListTable.rfind("<TABLE", 0), 0u) << "no sweep ran";
}

}  // namespace
}  // namespace pvx
