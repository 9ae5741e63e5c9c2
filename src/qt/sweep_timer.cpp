#include "qt/sweep_timer.h"

#include "chat/sweep.h"

namespace pvx {

namespace {

constexpr int kSweepIntervalMs = 5000;

}  // namespace

SweepTimer::SweepTimer(State& st) {
  timer_.setInterval(kSweepIntervalMs);
  QObject::connect(&timer_, &QTimer::timeout, &timer_, [&st] { IndexCountTimer(st); });
}

void SweepTimer::Start() { timer_.start(); }

void SweepTimer::Stop() { timer_.stop(); }

}  // namespace pvx
