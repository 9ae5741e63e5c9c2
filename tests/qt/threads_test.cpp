// Which thread runs what: a method of the socket arrays or of an I/O thread
// called from a thread that does not own it ends the program, naming it;
// and the engine's thread gets its turn between batches of events however
// fast the I/O threads report them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qt/io_thread.h"
#include "qt/socket_array.h"
#include "qt/threaded_socket_array.h"
#include "support/core_application.h"

namespace pvx {
namespace {

using test::EnsureCoreApplication;

class NoEvents : public SocketEvents {
 public:
  void OnConnectionRequest(intptr_t) override {}
  void OnDataArrival(int) override {}
  void OnSendComplete(int) override {}
  void OnPeerClose(int) override {}
};

// What the engine's thread owns, made on it.
struct Owned {
  NoEvents events;
  SocketArray single{events};
  ThreadedSocketArray threaded{events, 1};
  IoEventQueue queue;
  IoThread thread{0, queue};

  Owned() {
    single.Create(2);
    threaded.Create(2);
  }
};

struct OffThreadCase {
  const char* why;
  const char* named;  // what the message must name
  std::function<void(Owned&)> call;
};

void PrintTo(const OffThreadCase& c, std::ostream* os) { *os << c.why; }

class OffItsThread : public ::testing::TestWithParam<OffThreadCase> {};

TEST_P(OffItsThread, EndsTheProgramNamingTheMethod) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EnsureCoreApplication();
  const OffThreadCase& c = GetParam();
  EXPECT_DEATH(
      {
        Owned owned;
        std::thread([&] { c.call(owned); }).join();
      },
      std::string(c.named) + ".*\\) called on thread .*, but it belongs to thread")
      << c.why;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, OffItsThread,
    ::testing::Values(
        OffThreadCase{"a state read from another thread, on the array without threads",
                      "State \\(.*threaded_socket_array\\.cpp", [](Owned& o) { o.single.State(1); }},
        OffThreadCase{"the kind of array changed from another thread", "UseIoThreads \\(.*/socket_array\\.cpp",
                      [](Owned& o) { o.single.UseIoThreads(2); }},
        OffThreadCase{"a page sent from another thread, on the array with threads",
                      "SendPieces \\(.*threaded_socket_array\\.cpp",
                      [](Owned& o) { o.threaded.SendPieces(1, {Piece("page")}); }},
        OffThreadCase{"a connection closed from another thread", "Close \\(.*threaded_socket_array\\.cpp",
                      [](Owned& o) { o.threaded.Close(1); }},
        OffThreadCase{"an I/O thread given a command by a thread other than its engine's",
                      "Send \\(.*connections\\.cpp", [](Owned& o) { o.thread.Send(5, {Piece("page")}); }},
        OffThreadCase{"an I/O thread woken by another thread", "Wake \\(.*io_thread\\.cpp",
                      [](Owned& o) { o.thread.Wake(); }},
        OffThreadCase{"the events taken by a thread other than their reader's", "TakeAll \\(.*connections\\.cpp",
                      [](Owned& o) {
                        std::deque<IoEvent> into;
                        o.queue.TakeAll(into);
                      }}),
    [](const ::testing::TestParamInfo<OffThreadCase>& info) { return "Case" + std::to_string(info.index); });

// Plays the engine under a flood: each connection request raised is turned
// away, and the last of each batch pushes the next batch into the queue, as
// I/O threads that never run dry would, until the timer has fired or
// kMostBatches have been pushed.
class FloodedEngine : public SocketEvents {
 public:
  static constexpr int kBatch = 4;
  static constexpr int kMostBatches = 2000;

  ThreadedSocketArray array{*this, 1};
  int pushed = 0;  // batches
  bool timerFired = false;

  void PushBatch() {
    std::vector<IoEvent> batch;
    for (int k = 0; k < kBatch; ++k) {
      IoEvent e;
      e.kind = IoEvent::kRequest;
      e.thread = 0;
      e.descriptor = -2 - next_++;  // no descriptor of anyone's
      batch.push_back(std::move(e));
    }
    array.EventQueue().PushAll(batch);
    ++pushed;
  }

  void OnConnectionRequest(intptr_t requestId) override {
    array.Reject(requestId);
    if (++raised_ % kBatch == 0 && !timerFired && pushed < kMostBatches) PushBatch();
  }
  void OnDataArrival(int) override { ADD_FAILURE() << "no connection was accepted"; }
  void OnSendComplete(int) override { ADD_FAILURE() << "no connection was accepted"; }
  void OnPeerClose(int) override { ADD_FAILURE() << "no connection was accepted"; }

 private:
  int next_ = 0;
  int raised_ = 0;
};

TEST(ThreadedDelivery, ATimerFiresBetweenBatchesUnderAFlood) {
  EnsureCoreApplication();
  FloodedEngine engine;
  int batchesAtTimer = -1;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    engine.timerFired = true;
    batchesAtTimer = engine.pushed;
  });
  engine.array.Create(1);
  timer.start(0);  // due at the loop's next turn
  engine.PushBatch();
  QElapsedTimer t;
  t.start();
  while (!engine.timerFired && t.elapsed() < 30000) QCoreApplication::processEvents();
  ASSERT_TRUE(engine.timerFired);
  EXPECT_LT(batchesAtTimer, FloodedEngine::kMostBatches) << "the timer waited for the flood to end";
}

}  // namespace
}  // namespace pvx
