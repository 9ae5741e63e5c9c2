#include "qt/app.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHostAddress>
#include <QHostInfo>
#include <cstdio>
#include <ctime>

#include "chat/sweep.h"
#include "net/pool.h"
#include "qt/qt_socket_array.h"
#include "net/transmit.h"
#include "server/server.h"
#include "server/text.h"

namespace pvx {

namespace {

// Hands the socket array's events to the pool and the transmitter.
class PoolEvents : public SocketEvents {
 public:
  explicit PoolEvents(State& st) : st_(st) {}
  void OnConnectionRequest(intptr_t id) override { pvx::OnConnectionRequest(st_, id); }
  void OnDataArrival(int index) override { pvx::OnDataArrival(st_, index); }
  void OnSendComplete(int index) override { pvx::OnSendComplete(st_, index); }
  void OnPeerClose(int index) override { pvx::OnPeerClose(st_, index); }

 private:
  State& st_;
};

void AnnounceListening(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

QtHost::QtHost() { ticks_.start(); }

DateTime QtHost::Now() {
  // The local time is worked out once per second: pages ask for it many
  // times, and each conversion consults the time zone files. The second
  // itself comes from time(), which reads the kernel's clock of whole
  // seconds without asking for the finer one.
  const qint64 second = qint64(std::time(nullptr));
  if (second != nowSecond_) {
    const QDateTime now = QDateTime::fromSecsSinceEpoch(second);
    const QDate d = now.date();
    const QTime t = now.time();
    now_ = DateTime{d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()};
    nowSecond_ = second;
  }
  return now_;
}

uint32_t QtHost::TickMs() { return uint32_t(ticks_.elapsed()); }

void QtHost::LetEventsRun() {
  // Only the outermost yield lets events run. A handler started inside a
  // yield runs to its end without letting others in, so the one that
  // yielded first resumes as soon as that handler is done; otherwise, under
  // steady load, every yield would start more handlers and the oldest
  // request would wait for as long as the load lasts.
  if (inPass_) return;
  // Pages yield many times (once per listed participant); a pass over the
  // event loop polls every open socket, so within one millisecond of the
  // last pass there is nothing worth the cost. Reading the clock costs more
  // than the rest of a yield, and a page yields every microsecond or so:
  // it is read at every eighth yield.
  if (++yields_ % kYieldsPerClockRead != 0) return;
  const qint64 now = ticks_.nsecsElapsed();
  if (now - lastPass_ < 1000000) return;
  struct Pass {
    bool& flag;
    explicit Pass(bool& f) : flag(f) { flag = true; }
    ~Pass() { flag = false; }
  } pass(inPass_);
  QCoreApplication::processEvents();
  lastPass_ = ticks_.nsecsElapsed();
}

void QtHost::Defer(std::function<void()> fn) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

void QtHost::Notice(const std::string& text, const std::string& title, bool) {
  std::fprintf(stderr, "%s: %s\n", title.empty() ? "Palaverix" : title.c_str(), text.c_str());
  std::fflush(stderr);
}

ServerApp::ServerApp(Host& host, std::string commandLine)
    : events_(std::make_unique<PoolEvents>(st_)),
      sockets_(std::make_unique<QtSocketArray>(*events_)),
      st_(host, *sockets_) {
  st_.CommandLine = std::move(commandLine);
  timer_.setInterval(5000);
  connect(&timer_, &QTimer::timeout, this, [this] { IndexCountTimer(st_); });
}

ServerApp::~ServerApp() { timer_.stop(); }

void ServerApp::Start() {
  StartUp(st_);
  timer_.start();
  AnnounceListening(ListeningLine());
}

void ServerApp::Restart() {
  // A restart chosen while one is under way returns before it listens.
  const bool nested = st_.Restarting;
  RestartServer(st_);
  if (!nested) AnnounceListening(ListeningLine());
}

std::string ServerApp::ListeningLine() const {
  std::string host = TrimSpaces(st_.live.BindAddress);
  QHostAddress bound;
  if (!host.empty() && bound.setAddress(QString::fromStdString(host))) {
    host = bound.toString().toStdString();
    if (bound.protocol() == QAbstractSocket::IPv6Protocol) host = "[" + host + "]";
    // "0.0.0.0" and "::" are every address too.
    if (bound.isEqual(QHostAddress::AnyIPv4) || bound.isEqual(QHostAddress::AnyIPv6)) host.clear();
  }
  if (host.empty()) host = QHostInfo::localHostName().toStdString();
  if (host.empty()) host = "localhost";
  std::string line = "Palaverix ";
  line.append(st_.ServerVersion).append(" listening on http://").append(host).append(":");
  line.append(std::to_string(sockets_->ListeningPort())).append("/palaverix/");
  return line;
}

}  // namespace pvx
