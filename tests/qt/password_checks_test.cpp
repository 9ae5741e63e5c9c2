// The operator's password checked on a thread of its own: the verdicts
// come back on the engine's thread from its event loop, one check at a
// time, right for the right password only; none comes once the checks are
// gone.
#include "qt/password_checks.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <memory>
#include <thread>
#include <vector>

#include "support/cheap_hash.h"
#include "support/core_application.h"

namespace pvx {
namespace {

// Runs the event loop until `done` holds or ten seconds have passed.
template <typename Done>
bool RunUntil(Done done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

TEST(PasswordChecks, VerdictsComeOnTheEnginesThreadFromItsEventLoop) {
  test::EnsureCoreApplication();
  const std::string hash = test::CheapHash("right");
  struct Verdict {
    bool matched;
    std::thread::id thread;
  };
  std::vector<Verdict> verdicts;
  PasswordChecks checks;
  const char* passwords[] = {"right", "wrong", "", "right "};
  for (const char* p : passwords) {
    checks.Check(hash, p, [&verdicts](bool matched) { verdicts.push_back({matched, std::this_thread::get_id()}); });
  }
  EXPECT_TRUE(verdicts.empty()) << "a verdict before Check returned";
  ASSERT_TRUE(RunUntil([&] { return verdicts.size() == 4; }));
  // In the order they were asked for: one check at a time.
  EXPECT_TRUE(verdicts[0].matched);
  EXPECT_FALSE(verdicts[1].matched);
  EXPECT_FALSE(verdicts[2].matched);
  EXPECT_FALSE(verdicts[3].matched);
  for (const Verdict& v : verdicts) EXPECT_EQ(v.thread, std::this_thread::get_id());
}

TEST(PasswordChecks, NoVerdictComesOnceTheChecksAreGone) {
  test::EnsureCoreApplication();
  const std::string hash = test::CheapHash("right");
  int verdicts = 0;
  auto checks = std::make_unique<PasswordChecks>();
  for (int i = 0; i < 3; ++i) checks->Check(hash, "right", [&verdicts](bool) { ++verdicts; });
  // Waits for the check under way: whatever was posted is pending now.
  checks.reset();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(verdicts, 0);
}

}  // namespace
}  // namespace pvx
