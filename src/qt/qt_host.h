// The engine's Host on the Qt event loop: the clock, the yields, deferred
// calls and the operator's notices on standard error.
#pragma once

#include <QElapsedTimer>
#include <cstdint>
#include <functional>
#include <string>

#include "core/host.h"
#include "qt/thread_owner.h"

namespace pvx {

// Host on the Qt event loop. Notices go to standard error; the window
// overrides them with message boxes.
class QtHost : public Host {
 public:
  QtHost();
  DateTime Now() override;
  int64_t UnixSeconds() override;
  int64_t UnixMs() override;
  uint32_t TickMs() override;
  // The calling thread's processor time: only the engine's thread, the
  // one that made the host, may ask (checked).
  int64_t EngineCpuNs() override;
  void LetEventsRun() override;
  void WaitForEvents() override;
  void Defer(std::function<void()> fn) override;
  void Notice(const std::string& text, const std::string& title,
              bool exclamation) override;

 private:
  ThreadOwner engine_;
  QElapsedTimer ticks_;
  qint64 lastPass_ = -1000000000;  // nanoseconds, on ticks_
  bool inPass_ = false;            // a yield is letting events run
  static constexpr uint32_t kYieldsPerClockRead = 8;
  static constexpr int kLongestWaitMs = 10;
  uint32_t yields_ = 0;
  qint64 nowSecond_ = -1;
  DateTime now_;
};

}  // namespace pvx
