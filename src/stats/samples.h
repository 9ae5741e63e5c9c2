// The server's figures minute by minute over the last day, for the
// console's charts: a fixed ring of one slot per minute, written from the
// periodic sweep and read by the Overview, both on the engine's thread.
//
// A reading is the counters as they stand (requests, messages, refusals,
// bytes: counted since start-up, kept over a restart of the tables) plus
// the visitors in now and the engine thread's processor time. Each reading
// adds what the counters grew by since the previous one to the minute it
// falls in; a minute's slot is written afresh once the ring comes round to
// it. A minute no reading fell in has no figures (the server was not
// running or not sampling then), and neither has the time across a pause
// of readings longer than kSampleGapMinutes: what the counters grew by
// over it is dropped, not piled onto the minute the readings resumed in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "rules/post_rules.h"

namespace pvx {

inline constexpr int kSampleMinutes = 24 * 60;
inline constexpr int kSampleGapMinutes = 2;
inline constexpr int kRefusalRules = 5;  // too fast, repeats, words, links, too long

// The counters and gauges one reading takes.
struct SampleReading {
  int64_t unixMs = 0;       // the wall clock: which minute the reading falls in
  uint32_t tickMs = 0;      // the monotonic clock: how long since the previous reading
  int64_t cpuNs = -1;       // the engine thread's processor time; -1 when not known
  int visitors = 0;         // logged in now
  int64_t requests = 0;     // the visitors' requests since start-up
  int64_t messages = 0;     // messages stored in the forums since start-up
  RefusalCounts refused;    // messages refused since start-up, by rule
  double bytes = 0;         // bytes the responses carried since start-up
};

// What the readings of one minute added up to.
struct MinuteSample {
  int64_t minute = -1;      // the minute's number (wall clock / minute); -1 never written
  int64_t coveredMs = 0;    // the time the readings of the minute covered
  int64_t cpuCoveredMs = 0; // of it, the time with the processor time known
  int64_t cpuNs = 0;
  int visitors = 0;         // the most seen at a reading of the minute
  int64_t requests = 0, messages = 0, bytes = 0;
  std::array<int64_t, kRefusalRules> refused{};
};

// The charted series, in the order the Overview shows them.
enum class SampleSeries {
  kVisitors,           // the most logged in at once
  kRequestsPerSecond,
  kMessagesPerMinute,
  kTooFastPerMinute,   // refusals by rule ...
  kRepeatsPerMinute,
  kWordsPerMinute,
  kLinksPerMinute,
  kTooLongPerMinute,
  kBytesPerSecond,
  kBusyShare,          // 0..1: the engine thread's processor time over the wall time
};
inline constexpr int kSampleSeriesCount = 10;

class MinuteSamples {
 public:
  // `minuteMs` is the length of a minute: 60000 but in tests.
  explicit MinuteSamples(int minuteMs = 60000);

  int MinuteMs() const { return minuteMs_; }
  // A new minute length (the settings changed): the ring starts empty.
  void SetMinuteMs(int minuteMs);

  // Adds `now` to the ring.
  void Take(const SampleReading& now);

  // The minute `unixMs` falls in.
  int64_t MinuteOf(int64_t unixMs) const;
  // The newest minute written, or -1.
  int64_t Newest() const { return newest_; }

  // The figure of `series` over `count` buckets of `width` minutes each,
  // oldest first, the last ending with minute `last`; no value for a
  // bucket no reading fell in (or, for the busy share, none with the
  // processor time known). A bucket's visitors are the most of its
  // minutes; its rates are its counts over the time its readings covered.
  std::vector<std::optional<double>> Series(SampleSeries series, int64_t last, int count, int width) const;

  // The slot of minute `minute` if it holds that minute.
  const MinuteSample* At(int64_t minute) const;

 private:
  int minuteMs_;
  std::vector<MinuteSample> ring_;
  int64_t newest_ = -1;
  std::optional<SampleReading> previous_;
};

}  // namespace pvx
