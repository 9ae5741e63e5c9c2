// The socket array, on the one thread and with I/O threads, over loopback:
// a page handed to Send reaches a reader whole, byte for byte, however
// small its receive window and however long it waits before reading,
// whether the connection is closed when the send completes or at once
// after Send; and the events come on the engine's thread as they would
// with no threads at all.
#include "qt/socket_array.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "qt/listen_on.h"
#include "qt/threaded_socket_array.h"
#include "support/live_server.h"
#include "support/program_run.h"

namespace pvx {
namespace {

using namespace std::chrono_literals;

void EnsureApplication() {
  static int argc = 1;
  static char name[] = "net_tests";
  static char* argv[] = {name, nullptr};
  // Made once and left to the end of the program.
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// A response of `total` bytes (or one fewer where the length's digits make
// `total` unreachable) whose body holds every byte value.
std::string ResponseOf(size_t total) {
  // The header's length depends on the body's: shrink the body from the
  // header's shortest form until the two add up.
  const size_t shortest = std::string("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n").size();
  size_t body = total - shortest + 1;
  std::string head;
  for (;;) {
    head = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body) + "\r\n\r\n";
    if (head.size() + body <= total) break;
    --body;
  }
  std::string text = head;
  for (size_t i = 0; i < body; ++i) text += char((i * 131 + i / 251) & 0xFF);
  return text;
}

// Plays the engine: takes every connection onto the first closed element,
// answers a request with `page` once its blank line is in, and closes when
// the send completes (or at once after Send, with `closeAtOnce`).
class Engine : public SocketEvents {
 public:
  std::unique_ptr<SocketArray> array;
  std::string page;
  bool closeAtOnce = false;
  int pieces = 1;  // SendPieces the page is handed over in; 2: one of two pieces
  int sendCompletes = 0;
  std::atomic<size_t> readerProgress{0};
  size_t readAtSendComplete = 0;  // what the reader had read by then
  std::atomic<int> answered{0};
  std::atomic<int> acceptedOnFirst{0};
  std::atomic<int> freed{0};       // OnSocketFreed
  std::atomic<int> peerClosed{0};  // OnPeerClose
  size_t pendingAfterSend = 0;     // the most PendingBytes() said right after a page was handed over

  // With `threads` I/O threads; 0 for none.
  explicit Engine(int threads) {
    EnsureApplication();
    array = std::make_unique<SocketArray>(*this);
    array->UseIoThreads(threads);
    array->Create(3);
    array->SetLocalPort(0, port_ = test::FreeLoopbackPort());
    std::string error;
    if (!array->Listen(&error)) ADD_FAILURE() << "cannot listen: " << error;
  }
  int port() const { return port_; }

  // Lets the array's events run until `done` is ready.
  template <typename T>
  T RunUntil(std::future<T>& done) {
    QElapsedTimer t;
    t.start();
    while (done.wait_for(0ms) != std::future_status::ready && t.elapsed() < 90000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done.get();
  }

  void OnConnectionRequest(intptr_t requestId) override {
    for (int i = 1; i <= array->Count(); ++i) {
      if (array->State(i) == kClosed) {
        array->Accept(i, requestId);
        if (i == 1) ++acceptedOnFirst;
        requests_[i].clear();
        return;
      }
    }
    array->Reject(requestId);
  }
  void OnDataArrival(int index) override {
    std::string& request = requests_[index];
    const bool before = request.find("\r\n\r\n") != std::string::npos;
    request += array->Receive(index);
    if (before || request.find("\r\n\r\n") == std::string::npos) return;
    array->MarkRequestWhole(index);
    const size_t piece = page.size() / size_t(pieces);
    if (pieces == 2) {
      // As a response goes: a header and its page.
      array->SendPieces(index, {Piece(page.substr(0, piece)), Piece(page.substr(piece))});
    } else {
      for (int i = 0; i + 1 < pieces; ++i) array->SendPieces(index, {Piece(page.substr(size_t(i) * piece, piece))});
      array->SendPieces(index, {Piece(page.substr(size_t(pieces - 1) * piece))});
    }
    pendingAfterSend = std::max(pendingAfterSend, array->PendingBytes());
    ++answered;
    if (closeAtOnce) array->Close(index);
  }
  void OnSendComplete(int index) override {
    ++sendCompletes;
    readAtSendComplete = readerProgress.load();
    array->Close(index);
  }
  void OnPeerClose(int index) override {
    ++peerClosed;
    array->Close(index);
  }
  void OnSocketFreed(int) override { ++freed; }

 private:
  int port_ = 0;
  std::string requests_[4];
};

// An upper bound on what a loopback connection buffers between the
// server's socket and the reader: the largest send buffer the system grants
// and a generous allowance for the reader's small window.
size_t MostTheSystemBuffers() {
  std::ifstream in("/proc/sys/net/ipv4/tcp_wmem");
  size_t least = 0, usual = 0, most = 0;
  in >> least >> usual >> most;
  return std::max<size_t>(most, 4 << 20) + (1 << 20);
}

const std::string kRequest = "GET /page HTTP/1.0\r\n\r\n";

struct PageCase {
  const char* why;
  size_t size;
  bool closeAtOnce;
  int pieces = 1;
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.why; }

// The I/O threads the arrays under test have: none, and two.
const auto kThreadCounts = ::testing::Values(0, 2);

std::string ThreadsName(int threads) {
  return threads == 0 ? "OneThread" : std::to_string(threads) + "IoThreads";
}

class WholePage : public ::testing::TestWithParam<std::tuple<PageCase, int>> {
 protected:
  const PageCase& Case() const { return std::get<0>(GetParam()); }
  int Threads() const { return std::get<1>(GetParam()); }
};

TEST_P(WholePage, ReachesASlowReaderByteForByte) {
  Engine engine(Threads());
  const PageCase& c = Case();
  engine.page = ResponseOf(c.size);
  engine.closeAtOnce = c.closeAtOnce;
  engine.pieces = c.pieces;
  auto reader = std::async(std::launch::async, [port = engine.port(), &engine] {
    return test::ReadSlowly(port, kRequest, 700ms, &engine.readerProgress);
  });
  const test::SlowRead got = engine.RunUntil(reader);
  EXPECT_EQ(got.bytes.size(), engine.page.size()) << c.why;
  EXPECT_TRUE(got.bytes == engine.page) << c.why << ": the bytes differ";
  EXPECT_TRUE(got.orderlyEnd) << c.why << ": the connection was reset";
  const size_t blank = got.bytes.find("\r\n\r\n");
  ASSERT_NE(blank, std::string::npos) << c.why;
  const size_t at = got.bytes.find("Content-Length: ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(std::stoul(got.bytes.substr(at + 16)), got.bytes.size() - blank - 4) << c.why;
  if (!c.closeAtOnce) {
    EXPECT_EQ(engine.sendCompletes, 1) << c.why;
    // The send completes only once the system holds the rest of the page,
    // and it holds no more than its buffers take: so the reader must have
    // read the remainder by then.
    EXPECT_GE(engine.readAtSendComplete + MostTheSystemBuffers(), engine.page.size())
        << c.why << ": the send completed before the page was handed over";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, WholePage,
    ::testing::Combine(::testing::Values(
        PageCase{"a few bytes", 48, false},
        PageCase{"one byte short of a socket chunk", 4095, false},
        PageCase{"exactly a socket chunk", 4096, false},
        PageCase{"one byte over a socket chunk", 4097, false},
        PageCase{"several megabytes", 6 << 20, false},
        PageCase{"a few bytes, closed right after Send", 48, true},
        PageCase{"a socket chunk, closed right after Send", 4096, true},
        PageCase{"several megabytes, closed right after Send", 6 << 20, true},
        PageCase{"a megabyte in three SendPieces", 1 << 20, false, 3},
        PageCase{"a megabyte as a head and a page in one SendPieces", 1 << 20, false, 2},
        PageCase{"a few bytes as a head and a page, closed right after them", 60, true, 2},
        PageCase{"a megabyte in three SendPieces, closed right after them", 1 << 20, true, 3}),
        kThreadCounts),
    [](const ::testing::TestParamInfo<std::tuple<PageCase, int>>& info) {
      return "Case" + std::to_string(info.index) + "_" + ThreadsName(std::get<1>(info.param));
    });

class SocketArrayTest : public ::testing::TestWithParam<int> {};

// An element closed while its page is still going out stays busy until the
// page is written, so that the page counts against the pool; then it is
// freed (OnSocketFreed), and both readers get their pages whole.
TEST_P(SocketArrayTest, ElementClosedMidPageStaysBusyUntilThePageIsOut) {
  Engine engine(GetParam());
  engine.page = ResponseOf(6 << 20);  // more than the system buffers
  engine.closeAtOnce = true;
  const int port = engine.port();
  auto first = std::async(std::launch::async, [port] { return test::ReadSlowly(port, kRequest, 1500ms); });
  auto second = std::async(std::launch::async, [port, &engine] {
    while (engine.answered.load() < 1) std::this_thread::sleep_for(10ms);
    return test::ReadSlowly(port, kRequest, 200ms);
  });
  const test::SlowRead b = engine.RunUntil(second);
  const test::SlowRead a = engine.RunUntil(first);
  EXPECT_EQ(engine.acceptedOnFirst.load(), 1) << "the element took a connection while its page went out";
  QElapsedTimer t;
  t.start();
  while (engine.freed.load() < 2 && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(engine.freed.load(), 2) << "an element was not freed once its page was out";
  EXPECT_EQ(engine.array->State(1), kClosed);
  // What the pool and the figures read: the page's bytes while it goes out,
  // none once every page is out.
  EXPECT_GE(engine.pendingAfterSend, engine.page.size());
  EXPECT_EQ(engine.array->PendingBytes(), 0u);
  EXPECT_EQ(a.bytes.size(), engine.page.size());
  EXPECT_EQ(b.bytes.size(), engine.page.size());
  EXPECT_TRUE(a.bytes == engine.page && b.bytes == engine.page);
}

// A reader that takes nothing does not hold its connection for ever: it is
// cut once it has taken nothing for a while (lowered here from the real
// kStalledReaderMs), open or closed by the engine, and its element is freed.
TEST_P(SocketArrayTest, ReaderThatNeverReadsIsCutInTheEnd) {
  constexpr int kStalledMs = 1000;
  for (const bool closeAtOnce : {true, false}) {
    Engine engine(GetParam());
    engine.array->SetTimeLimits(kConnectionLifeMs, kStalledMs);
    engine.page = ResponseOf(6 << 20);
    engine.closeAtOnce = closeAtOnce;
    auto reader = std::async(std::launch::async, [port = engine.port()] {
      return test::ReadSlowly(port, kRequest, std::chrono::milliseconds(kStalledMs + 2500));
    });
    const test::SlowRead got = engine.RunUntil(reader);
    EXPECT_GT(got.bytes.size(), 0u) << closeAtOnce;
    EXPECT_LT(got.bytes.size(), engine.page.size()) << closeAtOnce;
    // Closed by the engine: freed; open: reported as closed by its peer.
    EXPECT_EQ(closeAtOnce ? engine.freed.load() : engine.peerClosed.load(), 1) << closeAtOnce;
  }
}

// Past the bound on unsent pages the connection holding the oldest one is
// cut, whether its element is open or closed; the others are served whole.
TEST_P(SocketArrayTest, PagesPastTheBoundCutTheOldest) {
  for (const bool closeAtOnce : {true, false}) {
    Engine engine(GetParam());
    // Pages larger than the system buffers, so that none is with it whole.
    engine.array->SetMaxPendingBytes(16 << 20);
    engine.page = ResponseOf(6 << 20);
    engine.closeAtOnce = closeAtOnce;
    const int port = engine.port();
    // The first never reads until the third is answered; the others read
    // a little later.
    auto first = std::async(std::launch::async, [port, &engine] {
      return test::ReadSlowly(port, kRequest, 4000ms);
    });
    auto later = [port, &engine](int after) {
      return std::async(std::launch::async, [port, &engine, after] {
        while (engine.answered.load() < after) std::this_thread::sleep_for(10ms);
        return test::ReadSlowly(port, kRequest, 1500ms);
      });
    };
    auto second = later(1);
    auto third = later(2);
    const test::SlowRead c = engine.RunUntil(third);
    const test::SlowRead b = engine.RunUntil(second);
    const test::SlowRead a = engine.RunUntil(first);
    EXPECT_LT(a.bytes.size(), engine.page.size()) << closeAtOnce << ": the oldest page was not cut";
    EXPECT_TRUE(b.bytes == engine.page) << closeAtOnce;
    EXPECT_TRUE(c.bytes == engine.page) << closeAtOnce;
  }
}

// Plays a handler that lets events run until the second connection's
// request has been answered, or for a second at most: the second
// connection's events come meanwhile, on the engine's thread. Without
// threads its request is answered meanwhile too; with them its data waits
// for the first handler to return, so that handlers do not nest.
class YieldingEngine : public Engine {
 public:
  using Engine::Engine;
  bool secondAcceptedMeanwhile = false;
  bool secondAnsweredMeanwhile = false;
  bool otherThread = false;
  std::atomic<bool> firstInHandler{false};

  void OnConnectionRequest(intptr_t requestId) override {
    otherThread |= std::this_thread::get_id() != mainThread_;
    if (firstInHandler && !firstDone_) secondAcceptedMeanwhile = true;
    Engine::OnConnectionRequest(requestId);
  }
  void OnDataArrival(int index) override {
    otherThread |= std::this_thread::get_id() != mainThread_;
    if (index == 1 && !firstInHandler) {
      firstInHandler = true;
      QElapsedTimer t;
      t.start();
      while (answered.load() < 1 && t.elapsed() < 1000) QCoreApplication::processEvents();
      secondAnsweredMeanwhile = answered.load() == 1;
      firstDone_ = true;
    }
    Engine::OnDataArrival(index);
  }
  void OnSendComplete(int index) override {
    otherThread |= std::this_thread::get_id() != mainThread_;
    Engine::OnSendComplete(index);
  }

 private:
  std::thread::id mainThread_ = std::this_thread::get_id();
  bool firstDone_ = false;
};

TEST_P(SocketArrayTest, EventsComeWhileAHandlerLetsEventsRun) {
  YieldingEngine engine(GetParam());
  engine.page = ResponseOf(2000);
  const int port = engine.port();
  auto first = std::async(std::launch::async, [port] { return test::Exchange(port, kRequest, 30000); });
  auto second = std::async(std::launch::async, [port, &engine] {
    while (!engine.firstInHandler) std::this_thread::sleep_for(5ms);
    return test::Exchange(port, kRequest, 30000);
  });
  EXPECT_EQ(engine.RunUntil(second), engine.page);
  EXPECT_EQ(engine.RunUntil(first), engine.page);
  EXPECT_TRUE(engine.secondAcceptedMeanwhile) << "no events came while the handler let them run";
  EXPECT_EQ(engine.secondAnsweredMeanwhile, GetParam() == 0)
      << (GetParam() == 0 ? "the second request waited" : "a request's handler ran inside another's");
  EXPECT_FALSE(engine.otherThread) << "an event came on another thread";
}

// An engine that leaves each connection request waiting and accepts it
// later, from a timer, as the pool does once a socket frees: by then the
// whole request has come, with I/O threads read along with the connection.
// Its bytes arrive as an event after Accept, never inside it, whether
// Accept is called inside a round of events or outside one.
class LateAcceptEngine : public Engine {
 public:
  using Engine::Engine;
  std::atomic<bool> requestSent{false};
  bool insideAccept = false;
  bool arrivedInsideAccept = false;
  bool fromTimer = true;

  void OnConnectionRequest(intptr_t requestId) override {
    if (!fromTimer) {
      AcceptNow(requestId);
      return;
    }
    waiting_ = requestId;
    QTimer::singleShot(1, &context_, [this] { AcceptWhenSent(); });
  }
  void OnDataArrival(int index) override {
    if (insideAccept) arrivedInsideAccept = true;
    Engine::OnDataArrival(index);
  }

 private:
  void AcceptWhenSent() {
    if (!requestSent) {
      QTimer::singleShot(1, &context_, [this] { AcceptWhenSent(); });
      return;
    }
    AcceptNow(waiting_);
  }
  void AcceptNow(intptr_t requestId) {
    insideAccept = true;
    array->Accept(1, requestId);
    insideAccept = false;
  }
  intptr_t waiting_ = 0;
  QObject context_;  // of the timers
};

TEST_P(SocketArrayTest, ARequestAcceptedLaterArrivesWholeAfterAccept) {
  for (const bool fromTimer : {true, false}) {
    SCOPED_TRACE(fromTimer ? "accepted from a timer" : "accepted in the request's event");
    LateAcceptEngine engine(GetParam());
    engine.fromTimer = fromTimer;
    engine.page = ResponseOf(5000);
    auto got = std::async(std::launch::async, [&engine] {
      const int fd = test::ConnectTo(engine.port());
      if (fd < 0) return std::string("(no connection)");
      const bool sent = ::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) == ssize_t(kRequest.size());
      engine.requestSent = true;
      std::string answer = sent ? test::ReadUntilClosed(fd, 30000) : std::string("(not sent)");
      ::close(fd);
      return answer;
    });
    EXPECT_EQ(engine.RunUntil(got), engine.page);
    EXPECT_FALSE(engine.arrivedInsideAccept) << "the request's bytes were raised inside Accept";
  }
}

// Closing the listener frees its port for the next Listen, once the state
// says it is closed: a restart listens on the same port again.
TEST_P(SocketArrayTest, ListenerClosedListensAgainOnItsPort) {
  Engine engine(GetParam());
  engine.page = ResponseOf(100);
  engine.array->Close(0);
  QElapsedTimer t;
  t.start();
  while (engine.array->State(0) != kClosed && t.elapsed() < 10000) QCoreApplication::processEvents();
  ASSERT_EQ(engine.array->State(0), kClosed);
  EXPECT_LT(test::ConnectTo(engine.port()), 0) << "still listening after it closed";
  std::string error;
  ASSERT_TRUE(engine.array->Listen(&error)) << error;
  auto got = std::async(std::launch::async, [port = engine.port()] { return test::Exchange(port, kRequest); });
  EXPECT_EQ(engine.RunUntil(got), engine.page);
}

// Two I/O threads that answer each request with `page` on element 1.
class ThreadedEngine : public SocketEvents {
 public:
  std::unique_ptr<ThreadedSocketArray> array;
  std::string page = ResponseOf(100);

  ThreadedEngine() {
    EnsureApplication();
    array = std::make_unique<ThreadedSocketArray>(*this, 2);
    array->Create(1);
    array->SetLocalPort(0, port_ = test::FreeLoopbackPort());
  }
  int port() const { return port_; }
  // Lets events run until the listener has closed, for 10 s at most.
  bool WaitUntilClosed() {
    QElapsedTimer t;
    t.start();
    while (array->State(0) != kClosed && t.elapsed() < 10000) QCoreApplication::processEvents();
    return array->State(0) == kClosed;
  }
  // A request's answer, with the events let run meanwhile.
  std::string Fetch() {
    auto got = std::async(std::launch::async, [port = port_] { return test::Exchange(port, kRequest); });
    QElapsedTimer t;
    t.start();
    while (got.wait_for(0ms) != std::future_status::ready && t.elapsed() < 30000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return got.get();
  }

  void OnConnectionRequest(intptr_t requestId) override {
    if (array->State(1) == kClosed) {
      request_.clear();
      array->Accept(1, requestId);
    } else {
      array->Reject(requestId);
    }
  }
  void OnDataArrival(int index) override {
    request_ += array->Receive(index);
    if (request_.find("\r\n\r\n") == std::string::npos) return;
    request_.clear();
    array->MarkRequestWhole(index);
    array->SendPieces(index, {Piece(page)});
  }
  void OnSendComplete(int index) override { array->Close(index); }
  void OnPeerClose(int index) override { array->Close(index); }

 private:
  int port_ = 0;
  std::string request_;
};

struct CopyCase {
  const char* why;
  std::vector<int> failing;  // the threads (in the order served) whose socket fails
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.why; }

class ThreadListeners : public ::testing::TestWithParam<CopyCase> {};

// A thread that gets no listening socket of its own (the process out of
// descriptors) is neither counted nor told to stop, so the listener is
// closed only once every thread's socket is; with none at all nobody would
// accept, and Listen fails. The next Listen, with every socket made,
// serves again.
TEST_P(ThreadListeners, OnlyTheThreadsWithASocketCount) {
  const CopyCase& c = GetParam();
  ThreadedEngine engine;
  bool faulty = true;
  int made = 0;
  engine.array->SetMakeListener([&](int first) {
    const int thread = made++;
    if (faulty && std::count(c.failing.begin(), c.failing.end(), thread) > 0) {
      errno = EMFILE;
      return -1;
    }
    return ListenBeside(first);
  });
  const int copies = 2 - int(c.failing.size());
  std::string error;
  ASSERT_EQ(engine.array->Listen(&error), copies > 0) << c.why << ": " << error;
  EXPECT_EQ(engine.array->ListeningThreads(), copies) << c.why;
  if (copies > 0) {
    EXPECT_EQ(engine.Fetch(), engine.page) << c.why;
    engine.array->Close(0);
    ASSERT_TRUE(engine.WaitUntilClosed()) << c.why;
    EXPECT_EQ(engine.array->ListeningThreads(), 0) << c.why;
    EXPECT_LT(test::ConnectTo(engine.port()), 0) << c.why << ": closed while a thread still listens";
  } else {
    EXPECT_NE(error.find("No I/O thread could take the listening socket"), std::string::npos) << error;
    EXPECT_EQ(engine.array->State(0), kClosed);
    EXPECT_LT(test::ConnectTo(engine.port()), 0) << "a listener that no thread accepts from";
  }

  faulty = false;
  ASSERT_TRUE(engine.array->Listen(&error)) << c.why << ": " << error;
  EXPECT_EQ(engine.array->ListeningThreads(), 2) << c.why;
  EXPECT_EQ(engine.Fetch(), engine.page) << c.why;
  engine.array->Close(0);
  ASSERT_TRUE(engine.WaitUntilClosed()) << c.why;
  EXPECT_EQ(engine.array->ListeningThreads(), 0) << c.why;
  EXPECT_LT(test::ConnectTo(engine.port()), 0) << c.why << ": closed while a thread still listens";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ThreadListeners,
    ::testing::Values(CopyCase{"the first thread's socket fails", {0}},
                      CopyCase{"the last thread's socket fails", {1}},
                      CopyCase{"no thread gets a socket", {0, 1}}),
    [](const ::testing::TestParamInfo<CopyCase>& info) { return "Case" + std::to_string(info.index); });

// Many I/O threads, each with a listening socket of its own, and an engine
// that takes every connection on a free element and answers it, or, while
// it refuses (as the pool does with the server shut down), rejects it.
class SpreadEngine : public SocketEvents {
 public:
  static constexpr int kThreads = 4;
  std::unique_ptr<ThreadedSocketArray> array;
  std::string page = ResponseOf(300);
  bool refusing = false;
  std::vector<int> acceptedBy = std::vector<int>(kThreads, 0);  // connections taken, per thread

  SpreadEngine() {
    EnsureApplication();
    array = std::make_unique<ThreadedSocketArray>(*this, kThreads);
    array->Create(8);
    array->SetLocalPort(0, port_ = test::FreeLoopbackPort());
  }
  int port() const { return port_; }
  bool Listen() {
    std::string error;
    const bool ok = array->Listen(&error);
    if (!ok) ADD_FAILURE() << "cannot listen: " << error;
    return ok;
  }
  bool WaitUntilClosed() {
    QElapsedTimer t;
    t.start();
    while (array->State(0) != kClosed && t.elapsed() < 10000) QCoreApplication::processEvents();
    return array->State(0) == kClosed;
  }
  // `count` requests one after the other, each on a connection of its
  // own; the answers, with the events let run meanwhile.
  std::vector<std::string> FetchMany(int count) {
    auto got = std::async(std::launch::async, [port = port_, count] {
      std::vector<std::string> answers;
      for (int i = 0; i < count; ++i) answers.push_back(test::Exchange(port, kRequest));
      return answers;
    });
    QElapsedTimer t;
    t.start();
    while (got.wait_for(0ms) != std::future_status::ready && t.elapsed() < 60000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return got.get();
  }

  void OnConnectionRequest(intptr_t requestId) override {
    if (refusing) {
      array->Reject(requestId);
      return;
    }
    for (int i = 1; i <= array->Count(); ++i) {
      if (array->State(i) != kClosed) continue;
      requests_[i].clear();
      array->Accept(i, requestId);
      const int thread = array->ThreadOf(i);
      if (thread >= 0 && thread < kThreads) ++acceptedBy[size_t(thread)];
      return;
    }
    array->Reject(requestId);
  }
  void OnDataArrival(int index) override {
    std::string& request = requests_[index];
    request += array->Receive(index);
    if (request.find("\r\n\r\n") == std::string::npos) return;
    request.clear();
    array->MarkRequestWhole(index);
    array->SendPieces(index, {Piece(page)});
  }
  void OnSendComplete(int index) override { array->Close(index); }
  void OnPeerClose(int index) override { array->Close(index); }

 private:
  int port_ = 0;
  std::map<int, std::string> requests_;
};

// The system spreads the connections over the threads' sockets: each
// thread accepts some of them (64 connections over 4 sockets all miss one
// about once in 10^7 runs). Refused, they are closed with nothing sent,
// whichever thread took them; served again afterwards. Closing and
// listening again, three times, lets every thread's socket go and opens
// them anew on the same port.
TEST(ThreadsOwnListeners, SpreadRefusedAndReopened) {
  SpreadEngine engine;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("listening for the " + std::to_string(round + 1) + ". time");
    ASSERT_TRUE(engine.Listen());
    EXPECT_EQ(engine.array->ListeningThreads(), SpreadEngine::kThreads);
    std::fill(engine.acceptedBy.begin(), engine.acceptedBy.end(), 0);
    for (const std::string& answer : engine.FetchMany(64)) EXPECT_EQ(answer, engine.page);
    for (int thread = 0; thread < SpreadEngine::kThreads; ++thread) {
      EXPECT_GT(engine.acceptedBy[size_t(thread)], 0) << "thread " << thread << " took no connection";
    }
    engine.refusing = true;
    for (const std::string& answer : engine.FetchMany(16)) EXPECT_EQ(answer, "") << "a refused connection was served";
    engine.refusing = false;
    for (const std::string& answer : engine.FetchMany(4)) EXPECT_EQ(answer, engine.page);
    engine.array->Close(0);
    ASSERT_TRUE(engine.WaitUntilClosed());
    EXPECT_EQ(engine.array->ListeningThreads(), 0);
    EXPECT_LT(test::ConnectTo(engine.port()), 0) << "a thread's socket still listens";
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, SocketArrayTest, kThreadCounts,
                         [](const ::testing::TestParamInfo<int>& info) { return ThreadsName(info.param); });

}  // namespace
}  // namespace pvx
