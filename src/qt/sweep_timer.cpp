/*
 * Two repeating timers on the event loop drive the state's upkeep: one runs the sweep, the other
 * cuts slow requests, then calls WaitTick, every 250 ms.
 */
#include "qt/sweep_timer.h"

#include "chat/sweep.h"
#include "core/test_timings.h"
#include "http/waits.h"
#include "net/pool.h"

namespace pvx {

SweepTimer::SweepTimer(State& st) : st_(st) {
  timer_.setInterval(kSweepPeriodMs);
  QObject::connect(&timer_, &QTimer::timeout, &timer_, [&st] { IndexCountTimer(st); });
  slowTimer_.setInterval(250);
  QObject::connect(&slowTimer_, &QTimer::timeout, &slowTimer_, [&st] {
    CutSlowRequests(st);
    WaitTick(st);
  });
}

void SweepTimer::Start() {
  // Calling Start while the timers run begins both periods anew.
  timer_.setInterval(SweepPeriodMs(st_.live));
  timer_.start();
  slowTimer_.start();
}

void SweepTimer::Stop() {
  timer_.stop();
  slowTimer_.stop();
}

}  // namespace pvx
