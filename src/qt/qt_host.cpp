#include "qt/qt_host.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>
#include <cstdio>
#include <ctime>

namespace pvx {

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

int64_t QtHost::UnixSeconds() { return int64_t(std::time(nullptr)); }

int64_t QtHost::UnixMs() { return QDateTime::currentMSecsSinceEpoch(); }

uint32_t QtHost::TickMs() { return uint32_t(ticks_.elapsed()); }

int64_t QtHost::EngineCpuNs() {
  engine_.Check();
  timespec t{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return -1;
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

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

void QtHost::WaitForEvents() {
  // Inside a yield's pass the events of the socket layer (an I/O thread's
  // word that it let the listener go) would never come otherwise. The
  // timer bounds the sleep when nothing else wakes the loop.
  QTimer::singleShot(kLongestWaitMs, [] {});
  const bool outer = !inPass_;
  inPass_ = true;
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  if (outer) inPass_ = false;
  lastPass_ = ticks_.nsecsElapsed();
}

void QtHost::Defer(std::function<void()> fn) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

void QtHost::Notice(const std::string& text, const std::string& title, bool) {
  std::fprintf(stderr, "%s: %s\n", title.empty() ? "Palaverix" : title.c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace pvx
