#include "qt/sweep_timer.h"

#include "chat/sweep.h"
#include "net/pool.h"

namespace pvx {

namespace {

constexpr int kSweepIntervalMs = 5000;

}  // namespace

SweepTimer::SweepTimer(State& st) {
  timer_.setInterval(kSweepIntervalMs);
  QObject::connect(&timer_, &QTimer::timeout, &timer_, [&st] { IndexCountTimer(st); });
  slowTimer_.setInterval(250);
  QObject::connect(&slowTimer_, &QTimer::timeout, &slowTimer_, [&st] { CutSlowRequests(st); });
}

void SweepTimer::Start() {
  timer_.start();
  slowTimer_.start();
}

void SweepTimer::Stop() {
  timer_.stop();
  slowTimer_.stop();
}

}  // namespace pvx
