// What the engine needs from the program around it: the clock, the event
// loop, the operator's notices and the window's light. The running program
// wires it to Qt; tests wire it to a fake clock and recorded notices.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "base/datetime.h"

namespace pvx {

enum class Light { Green, LightRed, Yellow };

class Host {
 public:
  virtual ~Host() = default;

  // Current local date and time.
  virtual DateTime Now() = 0;
  // The same clock as seconds since 1970-01-01 00:00:00 UTC. A host whose
  // clock is a fake one counts its Now as UTC.
  virtual int64_t UnixSeconds() { return CivilSeconds(Now()); }
  // The same in milliseconds.
  virtual int64_t UnixMs() { return UnixSeconds() * 1000; }
  // Monotonic milliseconds, held in 32 bits (wraps).
  virtual uint32_t TickMs() = 0;
  // The processor time the engine's thread has used, in nanoseconds;
  // -1 when the host cannot tell. Only on the engine's thread.
  virtual int64_t EngineCpuNs() { return -1; }

  // Lets pending events run. Across this call every table may have
  // changed, a socket may have closed and a restart may have rebuilt the
  // tables: callers check again what they hold.
  virtual void LetEventsRun() = 0;
  // For a wait that only an event can end (the restart's, for its listener
  // to close): lets pending events run as LetEventsRun does, but at every
  // call, also inside another yield that lets none run, and waits a little
  // for the next event when none is pending.
  virtual void WaitForEvents() { LetEventsRun(); }

  // Runs `fn` once from the event loop, after the current event.
  virtual void Defer(std::function<void()> fn) = 0;

  // A modal notice for the operator; the server goes on serving meanwhile.
  virtual void Notice(const std::string& text, const std::string& title,
                      bool exclamation) = 0;

  // One line about a mistake in the settings file; the running program
  // writes it to standard error.
  virtual void Warning(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

  virtual void Beep() {}
  virtual void SetLight(Light) {}
  // The live settings or the statistics labels changed from the engine's
  // side (loading, initialisation, an update): the window shows them anew.
  virtual void SettingsChanged() {}
  virtual void StatisticsChanged() {}
};

}  // namespace pvx
