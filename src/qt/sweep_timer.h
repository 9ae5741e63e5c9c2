// The 5-second timer `IndexCountTimer` on the Qt event loop: every tick
// runs the periodic sweep over the state, on the one Qt thread.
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

  void Start();
  void Stop();

 private:
  QTimer timer_;
  QTimer slowTimer_;  // four times a second: slow requests cut while others wait
};

}  // namespace pvx
