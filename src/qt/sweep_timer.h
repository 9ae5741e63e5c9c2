// The timer `IndexCountTimer` on the Qt event loop, every 5 seconds
// (kSweepPeriodMs; a test may lower it with "TestSweepPeriodMs="): every
// tick runs the periodic sweep over the state, on the one Qt thread.
#pragma once

#include <QTimer>

#include "chat/state.h"

namespace pvx {

class SweepTimer {
 public:
  // `st` must outlive the SweepTimer; the timer starts stopped.
  explicit SweepTimer(State& st);
  SweepTimer(const SweepTimer&) = delete;
  SweepTimer& operator=(const SweepTimer&) = delete;

  // Starts both timers, the sweep's with the period the settings give
  // now: call it once they are loaded.
  void Start();
  void Stop();
  // The sweep's period in milliseconds, as Start set it.
  int PeriodMs() const { return timer_.interval(); }

 private:
  State& st_;
  QTimer timer_;
  QTimer slowTimer_;  // four times a second: slow requests cut while others wait
};

}  // namespace pvx
